// What the running program holds: its memory, and the resources the
// services handed it. The services that hand a program a resource record
// it here, and the services that take it back strike it off; when the
// program ends, by its exit service or by a fault, the program loader
// gives back whatever is still recorded. Only one program runs at a time,
// so one list serves. Every service checks here what a program hands it
// before it touches anything.
#include "boot/machine.h"
#include "boot/sections.h"
#include "graphics/bitmap.h"
#include "mm/memory.h"
#include "sys/syscall.h"
#include "sys/syscall_internal.h"

namespace {

// One pool block each: a program holds few things, each far larger.
struct SyspHeld {
    SyspHeld* next;
    uint32_t kind;
    void* resource;
};

KRN_IN_DATA SyspHeld* SyspHeldList = nullptr;

constexpr uint32_t VIDEO_WINDOW_ADDRESS = 0xA0000;
constexpr uint32_t VIDEO_WINDOW_END = 0xC0000;

uint32_t SyspAddress(const void* pointer)
{
    return reinterpret_cast<uint32_t>(pointer);
}

uint32_t SyspPhysical(uint32_t address)
{
    return SyspAddress(HalPhysicalPointer(address));
}

// How many bytes from address to the end of [start, start + length), or
// -1 when address is not in it (its end is not: ranges may touch): measured by distances, so that no sum can
// wrap past 4 GB.
int64_t SyspRoomIn(uint32_t address, uint32_t start, uint32_t length)
{
    if (address < start || address - start >= length)
        return -1;
    return static_cast<int64_t>(length - (address - start));
}

// The room from address to the end of the memory a program may hand the
// kernel there: its own, the video window, or the palette or pixels of a
// bitmap it holds (never the record, whose pointers the kernel follows);
// -1 for any other address, null among them.
int64_t SyspProgramRoom(uint32_t address)
{
    if (address == 0)
        return -1;
    const uint32_t program = SyspPhysical(HAL_PROGRAM_AREA_ADDRESS);
    const uint32_t programEnd = SyspPhysical(PS_PROGRAM_STACK_BASE) + PS_PROGRAM_STACK_BYTES;
    int64_t room = SyspRoomIn(address, program, programEnd - program);
    if (room < 0)
        room = SyspRoomIn(address, SyspPhysical(VIDEO_WINDOW_ADDRESS), VIDEO_WINDOW_END - VIDEO_WINDOW_ADDRESS);
    for (const SyspHeld* held = SyspHeldList; room < 0 && held != nullptr; held = held->next) {
        if (held->kind != SYS_HELD_BITMAP)
            continue;
        const DyBitmap* bitmap = static_cast<const DyBitmap*>(held->resource);
        const uint32_t pixels = static_cast<uint32_t>(bitmap->width) * static_cast<uint32_t>(bitmap->height);
        if (bitmap->palette != nullptr)
            room = SyspRoomIn(address, SyspAddress(bitmap->palette), DY_PALETTE_BYTES);
        if (room < 0 && bitmap->pixels != nullptr)
            room = SyspRoomIn(address, SyspAddress(bitmap->pixels), pixels);
    }
    return room;
}

void SyspGiveBack(uint32_t kind, void* resource)
{
    if (kind == SYS_HELD_BITMAP)
        DyFreeBitmap(static_cast<DyBitmap*>(resource));
    else if (kind == SYS_HELD_FILE)
        SysCloseHeldFile(resource);
}

} // namespace

bool SysHoldResource(uint32_t kind, void* resource)
{
    SyspHeld* held = static_cast<SyspHeld*>(MmkAllocateMemory(sizeof(SyspHeld)));
    if (held == nullptr)
        return false;
    held->kind = kind;
    held->resource = resource;
    held->next = SyspHeldList;
    SyspHeldList = held;
    return true;
}

bool SysDropResource(uint32_t kind, void* resource)
{
    for (SyspHeld** link = &SyspHeldList; *link != nullptr; link = &(*link)->next) {
        SyspHeld* held = *link;
        if (held->kind == kind && held->resource == resource) {
            *link = held->next;
            MmkFreeMemory(held);
            return true;
        }
    }
    return false;
}

void SysReleaseResources()
{
    while (SyspHeldList != nullptr) {
        SyspHeld* held = SyspHeldList;
        SyspHeldList = held->next;
        SyspGiveBack(held->kind, held->resource);
        MmkFreeMemory(held);
    }
}

bool SysIsProgramBuffer(uint32_t address, uint32_t size)
{
    return SyspProgramRoom(address) >= size;
}

bool SysIsProgramString(uint32_t address, uint32_t maxLength)
{
    // Only bytes known to be the program's are looked at.
    const int64_t room = SyspProgramRoom(address);
    const char* text = reinterpret_cast<const char*>(address);
    for (int64_t length = 0; length < room && length <= maxLength; length++) {
        if (text[length] == '\0')
            return true;
    }
    return false;
}

bool SysIsHeldBitmap(uint32_t address)
{
    for (const SyspHeld* held = SyspHeldList; held != nullptr; held = held->next) {
        if (held->kind == SYS_HELD_BITMAP && SyspAddress(held->resource) == address)
            return true;
    }
    return false;
}
