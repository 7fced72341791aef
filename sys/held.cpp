// What the running program holds. The services that hand a program a
// resource record it here, and the services that take it back strike it
// off; when the program ends, by its exit service or by a fault, the
// program loader gives back whatever is still recorded. Only one program
// runs at a time, so one list serves.
#include "boot/sections.h"
#include "graphics/bitmap.h"
#include "mm/memory.h"
#include "sys/syscall.h"

namespace {

// One pool block each: a program holds few things, each far larger.
struct SyspHeld {
    SyspHeld* next;
    uint32_t kind;
    void* resource;
};

KRN_IN_DATA SyspHeld* SyspHeldList = nullptr;

void SyspGiveBack(uint32_t kind, void* resource)
{
    if (kind == SYS_HELD_BITMAP)
        DyFreeBitmap(static_cast<DyBitmap*>(resource));
    else if (kind == SYS_HELD_FILE)
        SysCloseHeldFile(resource);
}

} // namespace

uint32_t SysHoldResource(uint32_t kind, void* resource)
{
    SyspHeld* held = static_cast<SyspHeld*>(MmkAllocateMemory(sizeof(SyspHeld)));
    if (held == nullptr)
        return 0;
    held->kind = kind;
    held->resource = resource;
    held->next = SyspHeldList;
    SyspHeldList = held;
    return 1;
}

uint32_t SysDropResource(uint32_t kind, void* resource)
{
    for (SyspHeld** link = &SyspHeldList; *link != nullptr; link = &(*link)->next) {
        SyspHeld* held = *link;
        if (held->kind == kind && held->resource == resource) {
            *link = held->next;
            MmkFreeMemory(held);
            return 1;
        }
    }
    return 0;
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
