// The services that let a program use the disk and see its command line:
// SYS_GET_COMMAND_LINE, SYS_OPEN_FILE, SYS_READ_FILE, SYS_CLOSE_FILE,
// SYS_GET_DIR_ENTRY, and the writing ones, SYS_CREATE_FILE, SYS_WRITE_FILE,
// SYS_DELETE_FILE, SYS_RENAME_FILE and SYS_GET_FREE_SPACE. A program never
// sees a kernel address for a file: it gets a number that names the open
// that filled one of a few slots, and every number is checked against the
// slots, never followed.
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
// A name for the writing services may be longer, to be refused as not
// valid rather than as not the program's.
constexpr uint32_t NAME_LIMIT = 255;

// A slot holds a file open for reading or one being written; free when
// it holds neither.
struct SyspFileSlot {
    FsFile* file;
    FsNewFile* newFile;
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
        if ((slot.file != nullptr || slot.newFile != nullptr) && slot.handle == handle)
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

SyspFileSlot* SyspFreeSlot()
{
    for (SyspFileSlot& slot : SyspFileSlots) {
        if (slot.file == nullptr && slot.newFile == nullptr)
            return &slot;
    }
    return nullptr;
}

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

// Numbers a slot just filled for the running program.
uint32_t SyspGiveSlot(SyspFileSlot* slot)
{
    // Its number of an earlier open is not one still open.
    slot->handle = 0;
    slot->handle = SyspNextHandle();
    slot->owner = PskGetCurrentThread();
    return slot->handle;
}

// A name a writing service may take: a text of the program's.
bool SyspIsName(uint32_t address)
{
    return SysIsProgramString(address, NAME_LIMIT);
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

// A file still being written when its program ends is thrown away.
void SysCloseHeldFile(void* resource)
{
    SyspFileSlot* slot = static_cast<SyspFileSlot*>(resource);
    if (slot->newFile != nullptr)
        FsAbandonFile(slot->newFile);
    else
        FsCloseFile(slot->file);
    slot->file = nullptr;
    slot->newFile = nullptr;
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
    SyspFileSlot* slot = SyspFreeSlot();
    if (slot == nullptr)
        return;
    FsFile* file = FsOpenFile(name, 1);
    if (file == nullptr)
        return;
    // A file that could not be recorded would stay open after the program.
    if (SysHoldResource(SYS_HELD_FILE, slot) == 0) {
        FsCloseFile(file);
        return;
    }
    slot->file = file;
    SyspResultWord = SyspGiveSlot(slot);
}

void SyspReadFile(SyscallParam* block)
{
    SyspFileSlot* slot = SyspFindSlot(block->first);
    const bool buffer = SysIsProgramBuffer(block->second, block->count);
    SyspResultWord = slot == nullptr || slot->file == nullptr || !buffer
                         ? 0
                         : FsReadFile(slot->file, SyspPointer<void>(block->second), block->count);
}

// Closing a file being written commits it; the result says whether it is
// on the disk.
void SyspCloseFile(SyscallParam* block)
{
    SyspFileSlot* slot = SyspFindSlot(block->first);
    SyspResultWord = TV_FILE_REFUSED;
    if (slot == nullptr)
        return;
    SysDropResource(SYS_HELD_FILE, slot);
    if (slot->newFile == nullptr) {
        SysCloseHeldFile(slot);
        SyspResultWord = TV_FILE_DONE;
        return;
    }
    SyspResultWord = FsCommitFile(slot->newFile);
    slot->newFile = nullptr;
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

void SyspCreateFile(SyscallParam* block)
{
    SyspResultWord = TV_FILE_REFUSED;
    if (!SyspIsName(block->first) || !SysIsProgramBuffer(block->second, sizeof(TvFileHandle)))
        return;
    SyspFileSlot* slot = SyspFreeSlot();
    if (slot == nullptr) {
        SyspResultWord = TV_FILE_TOO_MANY_OPEN;
        return;
    }
    FsNewFile* file;
    const uint32_t result = FsCreateFile(SyspPointer<const char>(block->first), &file);
    SyspResultWord = result;
    if (result != TV_FILE_DONE)
        return;
    // A file that could not be recorded would outlive the program.
    if (SysHoldResource(SYS_HELD_FILE, slot) == 0) {
        FsAbandonFile(file);
        SyspResultWord = TV_FILE_TOO_MANY_OPEN;
        return;
    }
    slot->newFile = file;
    *SyspPointer<TvFileHandle>(block->second) = SyspGiveSlot(slot);
}

void SyspWriteFile(SyscallParam* block)
{
    SyspFileSlot* slot = SyspFindSlot(block->first);
    const bool buffer = SysIsProgramBuffer(block->second, block->count);
    SyspResultWord = slot == nullptr || slot->newFile == nullptr || !buffer
                         ? 0
                         : FsWriteFile(slot->newFile, SyspPointer<const void>(block->second), block->count);
}

void SyspDeleteFile(SyscallParam* block)
{
    SyspResultWord = SyspIsName(block->first) ? FsDeleteFile(SyspPointer<const char>(block->first)) : TV_FILE_REFUSED;
}

void SyspRenameFile(SyscallParam* block)
{
    SyspResultWord = SyspIsName(block->first) && SyspIsName(block->second)
                         ? FsRenameFile(SyspPointer<const char>(block->first), SyspPointer<const char>(block->second))
                         : TV_FILE_REFUSED;
}

void SyspGetFreeSpace(SyscallParam*) { SyspResultWord = FsGetFreeSpace(); }
