// The FAT12 writer: files created, written, committed, deleted and renamed
// in the root directory, on the in-memory FAT and directory that the reader
// keeps (fs/fat12.cpp) and through the floppy driver's writes.
//
// The order of the writes is what keeps a cut disk sound. A new file's data
// goes to clusters that are free in memory, which no entry on the disk
// owns; then the sectors of the first FAT that changed, then the same of
// the second; then the one directory sector whose entry makes the file
// visible, or switches a replaced file to its new clusters at once. Only
// after that are clusters freed in memory (a replaced file's old chain, a
// deleted file's chain) and both FATs written again. A cut between any two
// sector writes leaves every entry naming either its old clusters or its
// new ones, whole, and at worst clusters marked used that nothing owns.
#include "fs/fat12.h"
#include "fs/fat12_internal.h"

#include "boot/sections.h"
#include "console/string_routines.h"
#include "drivers/floppy.h"
#include "hal/clock.h"
#include "mm/memory.h"

namespace {

constexpr uint32_t SECTOR_BYTES = DISK_SECTOR_BYTES;
constexpr uint32_t ENTRY_BYTES = DISK_DIR_ENTRY_BYTES;
constexpr uint32_t ENTRIES_PER_SECTOR = SECTOR_BYTES / ENTRY_BYTES;
constexpr uint16_t NO_ENTRY = 0xFFFF;
constexpr uint16_t FREE_CLUSTER = 0;
// A file's data waits in its record until a track side's worth is there,
// so that a long file goes to the disk in commands of 18 sectors.
constexpr uint32_t RUN_SECTORS = DISK_SECTORS_PER_TRACK;

constexpr uint32_t NAME_BYTES = 11;
constexpr uint8_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint8_t ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint8_t ATTRIBUTE_LONG_NAME = 0x0F;
// What is not a file: a long-name piece has the label's bit too.
constexpr uint8_t ATTRIBUTE_NOT_FILE = FS_ATTRIBUTE_VOLUME | FS_ATTRIBUTE_DIRECTORY;
// 1980-01-01 00:00:00, for a clock that gives no reading.
constexpr uint16_t EPOCH_DATE = 1 << 5 | 1;

} // namespace

struct FsNewFile {
    FsNewFile* next;
    char name[NAME_BYTES];
    uint16_t replaces; // the entry of the file this one replaces, or NO_ENTRY
    uint16_t first;    // the chain so far, 0 while there is none
    uint16_t last;
    uint32_t size;
    uint32_t diskChanges; // the disk it is written to
    uint32_t result;      // TV_FILE_DONE while all goes well, else why it failed
    uint32_t buffered;    // bytes of buffer not yet on the disk
    uint8_t buffer[RUN_SECTORS * SECTOR_BYTES];
};

namespace {

// Every file being written, newest first.
KRN_IN_DATA FsNewFile* FspWriters;

uint8_t* FspEntry(uint32_t index)
{
    return FspRootDirectory + index * ENTRY_BYTES;
}

bool FspIsName(const void* stored, const char* name)
{
    const char* bytes = static_cast<const char*>(stored);
    for (uint32_t i = 0; i < NAME_BYTES; i++) {
        if (bytes[i] != name[i])
            return false;
    }
    return true;
}

void FspPutWord(uint8_t* at, uint32_t value, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; i++)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The entry of name (11 bytes, as stored), whatever it is (file,
// directory, label), but never a long-name piece; NO_ENTRY when none.
uint16_t FspFindEntry(const char* name)
{
    for (uint16_t i = 0; i < FS_ROOT_ENTRIES; i++) {
        const uint8_t* entry = FspEntry(i);
        if (FspIsUsedEntry(entry) && entry[FS_ENTRY_ATTRIBUTE] != ATTRIBUTE_LONG_NAME &&
            FspIsName(entry, name))
            return i;
    }
    return NO_ENTRY;
}

bool FspIsSameDisk(uint32_t diskChanges)
{
    return FsCheckVolume() && FspVolumeChanges == diskChanges;
}

uint32_t FspWriteResult(uint32_t written)
{
    switch (written) {
    case FDD_WRITE_DONE:
        return TV_FILE_DONE;
    case FDD_WRITE_PROTECTED:
        return TV_FILE_WRITE_PROTECTED;
    case FDD_WRITE_DISK_CHANGED:
        return TV_FILE_DISK_CHANGED;
    default:
        return TV_FILE_DISK_ERROR;
    }
}

uint32_t FspWrite(uint32_t lba, uint32_t count, const void* buffer)
{
    return FspWriteResult(
        FddWriteSectors(static_cast<uint16_t>(lba), static_cast<uint8_t>(count), buffer, FspVolumeChanges));
}

void FspSetCluster(uint16_t cluster, uint16_t value)
{
    const uint32_t offset = cluster / 2 * 3 + cluster % 2;
    uint8_t* at = FspFatBuffer + offset;
    if (cluster % 2 == 0) {
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>((at[1] & 0xF0) | (value >> 8 & 0x0F));
    } else {
        at[0] = static_cast<uint8_t>((at[0] & 0x0F) | (value << 4 & 0xF0));
        at[1] = static_cast<uint8_t>(value >> 4);
    }
    FspDirtyFatSectors |= 1u << (offset / SECTOR_BYTES) | 1u << ((offset + 1) / SECTOR_BYTES);
}

// The sectors of the first FAT that changed, then the same of the second:
// one command for each copy, from the first changed sector to the last.
uint32_t FspWriteFats()
{
    if (FspDirtyFatSectors == 0)
        return TV_FILE_DONE;
    uint32_t first = 0;
    while ((FspDirtyFatSectors >> first & 1) == 0)
        first++;
    uint32_t last = DISK_FAT_SECTORS - 1;
    while ((FspDirtyFatSectors >> last & 1) == 0)
        last--;
    for (uint32_t copy = 0; copy < DISK_FAT_COUNT; copy++) {
        const uint32_t result = FspWrite(DISK_FAT_LBA + copy * DISK_FAT_SECTORS + first, last - first + 1,
                                         FspFatBuffer + first * SECTOR_BYTES);
        if (result != TV_FILE_DONE)
            return result;
    }
    FspDirtyFatSectors = 0;
    return TV_FILE_DONE;
}


// Frees at most count clusters of the chain from first: no more than a
// file's size needs, so a chain that runs on into another file's clusters
// on a damaged disk gives none of them away. A freed cluster reads as the
// end, so a chain that loops stops where it comes back.
void FspFreeChain(uint16_t first, uint32_t count)
{
    for (uint16_t cluster = first; count != 0 && FspIsDataCluster(cluster); count--) {
        const uint16_t next = FspGetNextCluster(cluster);
        FspSetCluster(cluster, FREE_CLUSTER);
        cluster = next;
    }
}

uint16_t FspFindFreeCluster(uint16_t after)
{
    for (uint32_t step = 0; step < FS_LAST_DATA_CLUSTER - FS_FIRST_DATA_CLUSTER + 1; step++) {
        uint16_t cluster = static_cast<uint16_t>(after + 1 + step);
        if (cluster > FS_LAST_DATA_CLUSTER)
            cluster = static_cast<uint16_t>(cluster - (FS_LAST_DATA_CLUSTER - FS_FIRST_DATA_CLUSTER + 1));
        if (FspGetNextCluster(cluster) == FREE_CLUSTER)
            return cluster;
    }
    return FREE_CLUSTER;
}

// The clusters of a file being written are its own until it is
// committed; a failed one gives them back (on the disk it was written to:
// after a change, the FAT in memory is another disk's).
void FspFail(FsNewFile* file, uint32_t result)
{
    if (file->result == TV_FILE_DONE)
        file->result = result;
    if (FspVolumeLoaded && FspVolumeChanges == file->diskChanges)
        FspFreeChain(file->first, FS_LAST_DATA_CLUSTER);
    file->first = file->last = 0;
    file->buffered = 0;
}

// Puts what the record holds into new clusters on the disk, the last
// sector filled up with zeros: one command for each run of neighbouring
// clusters.
uint32_t FspFlush(FsNewFile* file)
{
    const uint32_t sectors = (file->buffered + SECTOR_BYTES - 1) / SECTOR_BYTES;
    KrnFillMemory(file->buffer + file->buffered, 0, sectors * SECTOR_BYTES - file->buffered);
    uint32_t runStart = 0;
    uint16_t runCluster = 0;
    for (uint32_t i = 0; i < sectors; i++) {
        const uint16_t cluster = FspFindFreeCluster(file->last != 0 ? file->last : FS_FIRST_DATA_CLUSTER - 1);
        if (cluster == FREE_CLUSTER)
            return TV_FILE_DISK_FULL;
        FspSetCluster(cluster, FS_END_OF_CHAIN);
        if (file->last != 0)
            FspSetCluster(file->last, cluster);
        else
            file->first = cluster;
        if (i == 0 || cluster != file->last + 1) {
            if (i != 0) {
                const uint32_t result = FspWrite(runCluster + FS_CLUSTER_TO_SECTOR, i - runStart,
                                                 file->buffer + runStart * SECTOR_BYTES);
                if (result != TV_FILE_DONE)
                    return result;
            }
            runStart = i;
            runCluster = cluster;
        }
        file->last = cluster;
    }
    file->buffered = 0;
    return sectors == 0 ? TV_FILE_DONE
                        : FspWrite(runCluster + FS_CLUSTER_TO_SECTOR, sectors - runStart,
                                   file->buffer + runStart * SECTOR_BYTES);
}

// How much the record gathers before it goes to the disk: up to the end
// of the track side where its next cluster will lie, so that after the
// first run every run is a whole track side, one command on a real drive
// (a run across a side would be two, the second waiting for its sector to
// come round). With no cluster free, the whole buffer: its write will find
// the disk full.
uint32_t FspRunBytes(const FsNewFile* file)
{
    const uint16_t next = FspFindFreeCluster(file->last != 0 ? file->last : FS_FIRST_DATA_CLUSTER - 1);
    if (next == FREE_CLUSTER)
        return RUN_SECTORS * SECTOR_BYTES;
    return (RUN_SECTORS - (next + FS_CLUSTER_TO_SECTOR) % RUN_SECTORS) * SECTOR_BYTES;
}

bool FspIsBeingWritten(const char* name)
{
    for (FsNewFile* writer = FspWriters; writer != nullptr; writer = writer->next) {
        if (FspIsName(writer->name, name))
            return true;
    }
    return false;
}

bool FspIsOpenForReading(uint16_t index)
{
    for (FspOpenFile* reader = FspReaders; reader != nullptr; reader = reader->next) {
        if (reader->entryIndex == index && reader->diskChanges == FspVolumeChanges)
            return true;
    }
    return false;
}

// The entry of an existing file that may be changed: TV_FILE_DONE and
// *index, or why not. A read-only file may be renamed, not replaced or
// deleted.
uint32_t FspFindFile(const char* name, uint16_t* index, bool readOnlyToo = false)
{
    *index = FspFindEntry(name);
    if (*index == NO_ENTRY)
        return TV_FILE_NOT_FOUND;
    const uint8_t attribute = FspEntry(*index)[FS_ENTRY_ATTRIBUTE];
    if ((attribute & (ATTRIBUTE_NOT_FILE | (readOnlyToo ? 0 : ATTRIBUTE_READ_ONLY))) != 0)
        return TV_FILE_READ_ONLY;
    if (FspIsOpenForReading(*index) || FspIsBeingWritten(name))
        return TV_FILE_OPEN;
    return TV_FILE_DONE;
}

// A name checked and made into its 11 bytes, with the disk read.
uint32_t FspPrepare(const char* given, char* name)
{
    if (!FsMakeShortName(given, name))
        return TV_FILE_BAD_NAME;
    return FsCheckVolume() ? TV_FILE_DONE : TV_FILE_DISK_ERROR;
}

uint32_t FspFreeEntries()
{
    uint32_t free = 0;
    for (uint32_t i = 0; i < FS_ROOT_ENTRIES; i++)
        free += !FspIsUsedEntry(FspEntry(i));
    for (FsNewFile* writer = FspWriters; writer != nullptr; writer = writer->next)
        free -= writer->replaces == NO_ENTRY && free != 0;
    return free;
}

void FspStampEntry(uint8_t* entry)
{
    HalClockTime now;
    uint16_t date = EPOCH_DATE;
    uint16_t time = 0;
    if (HalReadClock(&now)) {
        date = static_cast<uint16_t>((now.year - 1980) << 9 | now.month << 5 | now.day);
        time = static_cast<uint16_t>(now.hour << 11 | now.minute << 5 | now.second / 2);
    }
    FspPutWord(entry + FS_ENTRY_TIME, time, 2);
    FspPutWord(entry + FS_ENTRY_DATE, date, 2);
}

// A change of the directory: the sectors from first to the entry's, as
// the disk has them, so that a write that fails can be undone in memory.
// A long name takes at most 20 pieces before its entry: three sectors.
constexpr uint32_t CHANGE_SECTORS = 3;
uint8_t FspDirectoryBefore[CHANGE_SECTORS * SECTOR_BYTES];

// Keeps the sectors of an entry about to change, with those of its long
// name when dropLongName: its pieces are marked deleted, since a short
// name changed or gone no longer matches them. The first sector kept.
uint32_t FspBeginChange(uint32_t index, bool dropLongName)
{
    uint32_t piece = index;
    while (dropLongName && piece != 0 && index - piece < 20 &&
           FspEntry(piece - 1)[FS_ENTRY_ATTRIBUTE] == ATTRIBUTE_LONG_NAME && FspIsUsedEntry(FspEntry(piece - 1)))
        piece--;
    const uint32_t first = piece / ENTRIES_PER_SECTOR;
    KrnCopyMemory(FspDirectoryBefore, FspRootDirectory + first * SECTOR_BYTES,
                  (index / ENTRIES_PER_SECTOR - first + 1) * SECTOR_BYTES);
    for (; piece < index; piece++)
        FspEntry(piece)[0] = FS_ENTRY_DELETED;
    return first;
}

// Writes the sectors of the change, the entry's last: a cut between them
// leaves the file with its entry as it was and only part of its long name
// (a long name that spans sectors cannot change in one write). On a
// failure the memory gets back what the disk still has.
uint32_t FspEndChange(uint32_t first, uint32_t index)
{
    const uint32_t last = index / ENTRIES_PER_SECTOR;
    for (uint32_t sector = first; sector <= last; sector++) {
        const uint32_t result = FspWrite(DISK_ROOT_LBA + sector, 1, FspRootDirectory + sector * SECTOR_BYTES);
        if (result != TV_FILE_DONE) {
            KrnCopyMemory(FspRootDirectory + first * SECTOR_BYTES, FspDirectoryBefore,
                          (last - first + 1) * SECTOR_BYTES);
            return result;
        }
    }
    return TV_FILE_DONE;
}

uint32_t FspCommit(FsNewFile* file)
{
    if (!FspIsSameDisk(file->diskChanges))
        return TV_FILE_DISK_CHANGED;
    uint32_t result = FspFlush(file);
    if (result == TV_FILE_DONE)
        result = FspWriteFats();
    if (result != TV_FILE_DONE)
        return result;
    uint16_t index = file->replaces;
    if (index == NO_ENTRY) {
        for (index = 0; index < FS_ROOT_ENTRIES && FspIsUsedEntry(FspEntry(index)); index++) {
        }
        if (index == FS_ROOT_ENTRIES)
            return TV_FILE_ROOT_FULL;
    }
    const uint32_t first = FspBeginChange(index, false);
    uint8_t* entry = FspEntry(index);
    const uint16_t oldFirst = FspReadWord(entry + FS_ENTRY_FIRST_CLUSTER);
    const uint32_t oldSize = FspReadDword(entry + FS_ENTRY_SIZE);
    if (file->replaces == NO_ENTRY) {
        KrnFillMemory(entry, 0, ENTRY_BYTES);
        KrnCopyMemory(entry, file->name, NAME_BYTES);
    }
    entry[FS_ENTRY_ATTRIBUTE] |= ATTRIBUTE_ARCHIVE;
    FspStampEntry(entry);
    FspPutWord(entry + FS_ENTRY_FIRST_CLUSTER, file->first, 2);
    FspPutWord(entry + FS_ENTRY_SIZE, file->size, 4);
    result = FspEndChange(first, index);
    if (result != TV_FILE_DONE)
        return result;
    // The file is on the disk. The old one's clusters are free now; a
    // reader still on them reads no more.
    file->first = 0;
    if (file->replaces != NO_ENTRY) {
        FspFreeChain(oldFirst, (oldSize + SECTOR_BYTES - 1) / SECTOR_BYTES);
        for (FspOpenFile* reader = FspReaders; reader != nullptr; reader = reader->next) {
            if (reader->entryIndex == index)
                reader->chainBytes = 0;
        }
        // A cut or a failure here leaves the old clusters lost, no more.
        (void)FspWriteFats();
    }
    return TV_FILE_DONE;
}

void FspUnlink(FsNewFile* file)
{
    if (FspWriters == file)
        FspWriters = file->next;
    for (FsNewFile* before = FspWriters; before != nullptr; before = before->next) {
        if (before->next == file)
            before->next = file->next;
    }
    MmkFreeMemory(file);
}

} // namespace

uint32_t FsCreateFile(const char* given, FsNewFile** made)
{
    char name[NAME_BYTES];
    uint32_t result = FspPrepare(given, name);
    if (result != TV_FILE_DONE)
        return result;
    uint16_t replaces;
    result = FspFindFile(name, &replaces);
    if (result == TV_FILE_NOT_FOUND) {
        if (FspIsBeingWritten(name))
            return TV_FILE_OPEN;
        if (FspFreeEntries() == 0)
            return TV_FILE_ROOT_FULL;
        replaces = NO_ENTRY;
    } else if (result != TV_FILE_DONE) {
        return result == TV_FILE_READ_ONLY ? TV_FILE_EXISTS : result;
    }
    FsNewFile* file = static_cast<FsNewFile*>(MmkAllocateMemory(sizeof(FsNewFile)));
    if (file == nullptr)
        return TV_FILE_TOO_MANY_OPEN;
    KrnFillMemory(file, 0, sizeof(FsNewFile) - sizeof file->buffer);
    KrnCopyMemory(file->name, name, NAME_BYTES);
    file->replaces = replaces;
    file->diskChanges = FspVolumeChanges;
    file->result = TV_FILE_DONE;
    file->next = FspWriters;
    FspWriters = file;
    *made = file;
    return TV_FILE_DONE;
}

uint32_t FsWriteFile(FsNewFile* file, const void* buffer, uint32_t count)
{
    if (file->result == TV_FILE_DONE && !FspIsSameDisk(file->diskChanges))
        FspFail(file, TV_FILE_DISK_CHANGED);
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    uint32_t taken = 0;
    while (taken < count && file->result == TV_FILE_DONE) {
        const uint32_t run = FspRunBytes(file);
        const uint32_t room = run - file->buffered;
        const uint32_t piece = count - taken < room ? count - taken : room;
        KrnCopyMemory(file->buffer + file->buffered, from + taken, piece);
        file->buffered += piece;
        if (file->buffered == run) {
            const uint32_t result = FspFlush(file);
            if (result != TV_FILE_DONE) {
                FspFail(file, result);
                break;
            }
        }
        taken += piece;
        file->size += piece;
    }
    return taken;
}

uint32_t FsCommitFile(FsNewFile* file)
{
    uint32_t result = file->result;
    if (result == TV_FILE_DONE)
        result = FspCommit(file);
    FspFail(file, result);
    FspUnlink(file);
    return result;
}

void FsAbandonFile(FsNewFile* file)
{
    FspFail(file, TV_FILE_REFUSED);
    FspUnlink(file);
}

uint32_t FsDeleteFile(const char* given)
{
    char name[NAME_BYTES];
    uint16_t index;
    uint32_t result = FspPrepare(given, name);
    if (result == TV_FILE_DONE)
        result = FspFindFile(name, &index);
    if (result != TV_FILE_DONE)
        return result;
    const uint32_t first = FspBeginChange(index, true);
    uint8_t* entry = FspEntry(index);
    entry[0] = FS_ENTRY_DELETED;
    result = FspEndChange(first, index);
    if (result != TV_FILE_DONE)
        return result;
    FspFreeChain(FspReadWord(entry + FS_ENTRY_FIRST_CLUSTER),
                 (FspReadDword(entry + FS_ENTRY_SIZE) + SECTOR_BYTES - 1) / SECTOR_BYTES);
    // The entry is gone from the disk: a FAT that is not written now only
    // leaves its clusters lost.
    (void)FspWriteFats();
    return TV_FILE_DONE;
}

uint32_t FsRenameFile(const char* givenOld, const char* givenNew)
{
    char oldName[NAME_BYTES];
    char newName[NAME_BYTES];
    uint16_t index;
    uint32_t result = FspPrepare(givenOld, oldName);
    if (result == TV_FILE_DONE)
        result = FsMakeShortName(givenNew, newName) ? TV_FILE_DONE : TV_FILE_BAD_NAME;
    if (result == TV_FILE_DONE)
        result = FspFindFile(oldName, &index, true);
    if (result != TV_FILE_DONE)
        return result;
    // Its own name again (in another case, say): nothing to change.
    const uint16_t taken = FspFindEntry(newName);
    if (taken == index)
        return TV_FILE_DONE;
    if (taken != NO_ENTRY)
        return TV_FILE_EXISTS;
    if (FspIsBeingWritten(newName))
        return TV_FILE_OPEN;
    const uint32_t first = FspBeginChange(index, true);
    KrnCopyMemory(FspEntry(index), newName, NAME_BYTES);
    return FspEndChange(first, index);
}

uint32_t FsGetFreeSpace()
{
    if (!FsCheckVolume())
        return TV_FREE_SPACE_UNKNOWN;
    uint32_t free = 0;
    for (uint16_t cluster = FS_FIRST_DATA_CLUSTER; cluster <= FS_LAST_DATA_CLUSTER; cluster++)
        free += FspGetNextCluster(cluster) == FREE_CLUSTER;
    return free * SECTOR_BYTES;
}
