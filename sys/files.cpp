// The services that let a program read the disk and see its command line:
// SYS_GET_COMMAND_LINE, SYS_OPEN_FILE, SYS_READ_FILE, SYS_CLOSE_FILE and
// SYS_GET_DIR_ENTRY. A program never sees a kernel address for a file:
// it gets a number that names the open that filled one of a few slots, and
// every number is checked against the slots, never followed.
#include "boot/sections.h"
#include "console/string_routines.h"
#include "fs/fat12.h"
#include "ps/process.h"
#include "sys/syscall.h"
#include "sys/syscall_internal.h"

// Counts the opens and numbers each: a handle is the whole count, with no
// slot bits in it, so a closed handle names nothing until the count has
// gone all the way round.
KRN_IN_DATA uint32_t SyspOpenCount;

namespace {

// An 8.3 name with the dot the directory walk always puts in.
constexpr uint32_t NAME_CHARACTERS = 12;

struct SyspFileSlot {
    FsFile* file; // null: free
    uint32_t handle;
    PsThread* owner;
};

KRN_IN_DATA SyspFileSlot SyspFileSlots[TV_OPEN_FILE_LIMIT];
KRN_IN_DATA const char* SyspCommandLine = "";

template <typename T>
T* SyspPointer(uint32_t address)
{
    return reinterpret_cast<T*>(address);
}

// The slot of a handle that is open, whoever holds it, or null.
SyspFileSlot* SyspLiveSlot(uint32_t handle)
{
    for (SyspFileSlot& slot : SyspFileSlots) {
        if (slot.file != nullptr && slot.handle == handle)
            return &slot;
    }
    return nullptr;
}

// [book:syscall-file-slot]
// The slot of a handle the running program holds, or null.
SyspFileSlot* SyspFindSlot(uint32_t handle)
{
    SyspFileSlot* slot = SyspLiveSlot(handle);
    return slot != nullptr && slot->owner == PskGetCurrentThread() ? slot : nullptr;
}
// [/book:syscall-file-slot]

// The next open's number. 0 is the services' failure, and a number still
// open would name two files: once the count has wrapped, both are passed
// over (at most seven others are open).
uint32_t SyspNextHandle()
{
    do
        SyspOpenCount++;
    while (SyspOpenCount == 0 || SyspLiveSlot(SyspOpenCount) != nullptr);
    return SyspOpenCount;
}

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
    slot->handle = SyspNextHandle();
    slot->file = file;
    slot->owner = PskGetCurrentThread();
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

void SyspCreateFile(SyscallParam*) { SyspResultWord = TV_FILE_REFUSED; }
void SyspWriteFile(SyscallParam*) { SyspResultWord = 0; }
void SyspDeleteFile(SyscallParam*) { SyspResultWord = TV_FILE_REFUSED; }
void SyspRenameFile(SyscallParam*) { SyspResultWord = TV_FILE_REFUSED; }
void SyspGetFreeSpace(SyscallParam*) { SyspResultWord = TV_FREE_SPACE_UNKNOWN; }
