// The services that let a program read the disk and see its command line:
// SYS_GET_COMMAND_LINE, SYS_OPEN_FILE, SYS_READ_FILE, SYS_CLOSE_FILE and
// SYS_GET_DIR_ENTRY. A program never sees a kernel address for a file:
// it gets a number that names one of a few slots and the open that filled
// it, and every number is checked against the slots, never followed.
#include "boot/sections.h"
#include "console/string_routines.h"
#include "fs/fat12.h"
#include "ps/process.h"
#include "sys/syscall.h"

namespace {

// An 8.3 name with the dot the directory walk always puts in.
constexpr uint32_t NAME_CHARACTERS = 12;
constexpr uint32_t SLOT_BITS = 3;
static_assert(TV_OPEN_FILE_LIMIT == 1u << SLOT_BITS, "a handle's low bits name its slot");

struct SyspFileSlot {
    FsFile* file; // null: free
    uint32_t handle;
    PsThread* owner;
};

KRN_IN_DATA SyspFileSlot SyspFileSlots[TV_OPEN_FILE_LIMIT];
// Counts the opens: a handle carries its open's number above the slot, so
// a closed handle, or one from an earlier program in the same slot, never
// matches again. The first open is number 1, so no handle is 0.
KRN_IN_DATA uint32_t SyspOpenCount;
KRN_IN_DATA const char* SyspCommandLine = "";

template <typename T>
T* SyspPointer(uint32_t address)
{
    return reinterpret_cast<T*>(address);
}

// [book:syscall-file-slot]
// The slot of a handle the running program holds, or null.
SyspFileSlot* SyspFindSlot(uint32_t handle)
{
    SyspFileSlot* slot = &SyspFileSlots[handle % TV_OPEN_FILE_LIMIT];
    if (slot->file == nullptr || slot->handle != handle || slot->owner != PskGetCurrentThread())
        return nullptr;
    return slot;
}
// [/book:syscall-file-slot]

// The walk's callback for SYS_GET_DIR_ENTRY: counts down to the entry.
struct SyspDirSearch {
    uint32_t index;
    TvDirEntry* record;
    uint32_t found;
};

uint32_t SyspFillDirEntry(FsDirEntryInfo* info, void* context)
{
    SyspDirSearch* search = static_cast<SyspDirSearch*>(context);
    if (search->index-- != 0)
        return 1;
    TvDirEntry* record = search->record;
    KrnFillMemory(record, 0, sizeof *record);
    KrnCopyString(record->name, info->name);
    record->attribute = info->attribute;
    record->size = info->size;
    record->date = info->date;
    record->time = info->time;
    search->found = 1;
    return 0;
}

} // namespace

void SysSetCommandLine(const char* text)
{
    if (text == nullptr)
        text = "";
    while (*text == ' ')
        text++;
    SyspCommandLine = text;
}

void SysCloseHeldFile(void* resource)
{
    SyspFileSlot* slot = static_cast<SyspFileSlot*>(resource);
    FsCloseFile(slot->file);
    slot->file = nullptr;
}

void SyspGetCommandLine(SyscallParam* block)
{
    char* buffer = SyspPointer<char>(block->first);
    const uint32_t room = block->second;
    uint32_t length = 0;
    // Room 0 writes nothing, wherever the buffer is.
    if (room != 0 && SysIsProgramBuffer(block->first, room)) {
        for (; length < room - 1 && SyspCommandLine[length] != '\0'; length++)
            buffer[length] = SyspCommandLine[length];
        buffer[length] = '\0';
    }
    SyspResultWord = length;
}

void SyspOpenFile(SyscallParam* block)
{
    SyspResultWord = 0;
    const char* given = SyspPointer<const char>(block->first);
    // Longer than any 8.3 name, or not the program's: nothing to open.
    if (!SysIsProgramString(block->first, NAME_CHARACTERS) || given[0] == '\0')
        return;
    // The program's text stays as it is: the reader upper-cases a copy.
    char name[NAME_CHARACTERS + 2];
    KrnCopyString(name, given);
    if (KrnFindLastChar(name, '.') == nullptr)
        KrnAppendString(name, ".");
    uint32_t index = 0;
    while (index < TV_OPEN_FILE_LIMIT && SyspFileSlots[index].file != nullptr)
        index++;
    if (index == TV_OPEN_FILE_LIMIT)
        return;
    SyspFileSlot* slot = &SyspFileSlots[index];
    FsFile* file = FsOpenFile(name, 1);
    if (file == nullptr)
        return;
    // A file that could not be recorded would stay open after the program.
    if (SysHoldResource(SYS_HELD_FILE, slot) == 0) {
        FsCloseFile(file);
        return;
    }
    slot->file = file;
    slot->owner = PskGetCurrentThread();
    slot->handle = ++SyspOpenCount << SLOT_BITS | index;
    SyspResultWord = slot->handle;
}

void SyspReadFile(SyscallParam* block)
{
    SyspFileSlot* slot = SyspFindSlot(block->first);
    const bool buffer = SysIsProgramBuffer(block->second, block->count);
    SyspResultWord = slot == nullptr || !buffer ? 0 : FsReadFile(slot->file, SyspPointer<void>(block->second), block->count);
}

void SyspCloseFile(SyscallParam* block)
{
    SyspFileSlot* slot = SyspFindSlot(block->first);
    SyspResultWord = 0;
    if (slot == nullptr)
        return;
    SysDropResource(SYS_HELD_FILE, slot);
    SysCloseHeldFile(slot);
    SyspResultWord = 1;
}

void SyspGetDirEntry(SyscallParam* block)
{
    SyspResultWord = 0;
    if (!SysIsProgramBuffer(block->second, sizeof(TvDirEntry)))
        return;
    SyspDirSearch search = {block->first, SyspPointer<TvDirEntry>(block->second), 0};
    // A disk put in since the last look is read first; without one, no entry.
    FsCheckVolume();
    FsEnumerateDirEntries(SyspFillDirEntry, &search);
    SyspResultWord = search.found;
}
