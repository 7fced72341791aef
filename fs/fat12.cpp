// The FAT12 reader. The first FAT and the root directory are read into the
// two buffers below at start-up, and again whenever the drive reports that
// its disk has changed; walks and cluster lookups work on those copies, and
// file data is read one cluster (one sector) per floppy request. Nothing of
// one disk is used for another: a walk sees no entry while the buffers hold
// no whole volume, and a file opened on one disk reads nothing from the
// next.
//
// The disk is outside input: whatever its FAT and directory hold, the walk
// looks at exactly 224 entries, a cluster lookup reads only inside the FAT
// buffer, a sector request never leaves the disk, every read is bounded by
// its count and the file's size, and a file gives each cluster of its chain
// at most once, so reading any file to its end takes at most one request
// per cluster of the disk.
#include "fs/fat12.h"
#include "fs/fat12_internal.h"

#include "boot/sections.h"
#include "boot/steps.h"
#include "console/console.h"
#include "console/string_routines.h"
#include "drivers/floppy.h"
#include "mm/memory.h"

namespace {

constexpr uint16_t FAT_FIRST_SECTOR = DISK_FAT_LBA;
constexpr uint8_t FAT_SECTORS = DISK_FAT_SECTORS;
constexpr uint16_t ROOT_FIRST_SECTOR = DISK_ROOT_LBA;
constexpr uint8_t ROOT_SECTORS = DISK_ROOT_SECTORS;
constexpr uint32_t SECTOR_BYTES = DISK_SECTOR_BYTES;
constexpr uint32_t ENTRY_BYTES = DISK_DIR_ENTRY_BYTES;

// The last sector of the disk (2879) bounds the clusters a chain may reach;
// the FAT buffer holds entries for more clusters than that, so this bound
// also keeps every lookup of a chain inside the buffer.
constexpr uint32_t CLUSTER_TO_SECTOR = FS_CLUSTER_TO_SECTOR;
constexpr uint16_t FIRST_DATA_CLUSTER = FS_FIRST_DATA_CLUSTER;
constexpr uint16_t LAST_DATA_CLUSTER = FS_LAST_DATA_CLUSTER;
// The cluster a record is left at when the read-ahead of the next cluster
// was refused: like an end marker, it names no sector.
constexpr uint16_t NO_CLUSTER = 0;

// The name's fields, besides those of fat12_internal.h.
constexpr uint32_t ENTRY_NAME = 0;
constexpr uint32_t ENTRY_NAME_BYTES = 8;
constexpr uint32_t ENTRY_EXTENSION = 8;
constexpr uint32_t ENTRY_EXTENSION_BYTES = 3;

static_assert(FS_ROOT_ENTRIES * ENTRY_BYTES == FS_ROOT_BYTES, "the root directory holds 224 entries");
static_assert(LAST_DATA_CLUSTER == 2848, "the last sector of the disk is cluster 2848");
static_assert(LAST_DATA_CLUSTER / 2 * 3 + 2 < FS_FAT_BYTES, "every data cluster has its entry in the FAT buffer");

const KrnStartupStep FspInitializationSteps[] = {
    {FspLoadFAT, "FspLoadFAT() returned an error.\r\n"},
    {FspLoadDirEntry, "FspLoadDirEntry() returned an error.\r\n"},
    {nullptr, nullptr},
};

// Copies a blank-padded field up to its first blank; returns the end.
char* FspCopyField(char* to, const uint8_t* field, uint32_t width)
{
    for (uint32_t i = 0; i < width && field[i] != ' '; i++)
        *to++ = static_cast<char>(field[i]);
    return to;
}

void FspBuildEntryInfo(const uint8_t* entry, FsDirEntryInfo* info)
{
    char* name = FspCopyField(info->name, entry + ENTRY_NAME, ENTRY_NAME_BYTES);
    *name++ = '.';
    name = FspCopyField(name, entry + ENTRY_EXTENSION, ENTRY_EXTENSION_BYTES);
    *name = '\0';
    info->attribute = entry[FS_ENTRY_ATTRIBUTE];
    info->time = FspReadWord(entry + FS_ENTRY_TIME);
    info->date = FspReadWord(entry + FS_ENTRY_DATE);
    info->size = FspReadDword(entry + FS_ENTRY_SIZE);
    info->firstCluster = FspReadWord(entry + FS_ENTRY_FIRST_CLUSTER);
}

// After a read stopped early (the chain ended before the size, or the
// next sector could not be read), the record stands at a cluster boundary
// past the first cluster with a cluster number that is not a data cluster:
// the stopping value itself, or NO_CLUSTER after a refused read. Its sector
// then holds the previous cluster's data, and the cluster number must not
// be looked up or read.
bool FspChainStopped(const FsFile* file)
{
    return file->position != 0 && file->position % SECTOR_BYTES == 0 && !FspIsDataCluster(file->cluster);
}

FspOpenFile* FspOpenRecord(FsFile* file)
{
    return reinterpret_cast<FspOpenFile*>(file);
}

} // namespace

uint16_t FspReadWord(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t FspReadDword(const uint8_t* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool FspIsUsedEntry(const uint8_t* entry)
{
    return entry[0] != FS_ENTRY_UNUSED && entry[0] != FS_ENTRY_DELETED;
}

bool FspIsDataCluster(uint16_t cluster)
{
    return cluster >= FIRST_DATA_CLUSTER && cluster <= LAST_DATA_CLUSTER;
}

// Brent's cycle finding walks the in-memory FAT (a few thousand lookups at
// most) and needs no table of the clusters seen.
uint32_t FspCountChainClusters(uint16_t first)
{
    if (!FspIsDataCluster(first))
        return 0;
    // The hare runs on; the tortoise waits at each power of two of steps,
    // so the hare meets it once both are inside a loop.
    uint32_t power = 1;
    uint32_t loopLength = 1;
    uint32_t given = 1;
    uint16_t tortoise = first;
    uint16_t hare = FspGetNextCluster(first);
    while (hare != tortoise) {
        if (!FspIsDataCluster(hare))
            return given;
        if (power == loopLength) {
            tortoise = hare;
            power *= 2;
            loopLength = 0;
        }
        hare = FspGetNextCluster(hare);
        loopLength++;
        given++;
    }
    // A loop of loopLength clusters: two walkers that far apart meet where
    // it begins, after as many steps as lie before it.
    tortoise = hare = first;
    for (uint32_t i = 0; i < loopLength; i++)
        hare = FspGetNextCluster(hare);
    uint32_t before = 0;
    while (tortoise != hare) {
        tortoise = FspGetNextCluster(tortoise);
        hare = FspGetNextCluster(hare);
        before++;
    }
    return before + loopLength;
}

namespace {

// Only a file is opened by its name: the volume label and a directory
// build names like any file ("TAVRINA." on every disk of ours), and a
// long-name entry (0x0F) carries the label's bit, so it is passed over too.
bool FspIsFileNamed(const FsDirEntryInfo* info, const char* name)
{
    return (info->attribute & (FS_ATTRIBUTE_VOLUME | FS_ATTRIBUTE_DIRECTORY)) == 0 &&
           KrnCompareString(info->name, name) == 0;
}

struct FspNameSearch {
    const char* name;
    uint32_t found;
};

uint32_t FspFindName(FsDirEntryInfo* info, void* context)
{
    FspNameSearch* search = static_cast<FspNameSearch*>(context);
    if (!FspIsFileNamed(info, search->name))
        return 1;
    search->found = 1;
    return 0;
}

// Runs a load of both buffers: loaded when it succeeded and the disk was
// the same from before the first read to after the last.
uint32_t FspLoadVolume(uint32_t (*load)())
{
    FspVolumeLoaded = 0;
    FspDirtyFatSectors = 0;
    // Any news of the drive's disk-change line first, so that it cannot
    // arrive during the load.
    FddCheckDisk();
    const uint32_t changes = FddDiskChanges;
    if (load() == 0)
        return 0;
    FspVolumeChanges = changes;
    FspVolumeLoaded = FddDiskChanges == changes;
    return 1;
}

uint32_t FspLoadQuietly()
{
    return FddReadSectors(FAT_FIRST_SECTOR, FAT_SECTORS, FspFatBuffer) &&
           FddReadSectors(ROOT_FIRST_SECTOR, ROOT_SECTORS, FspRootDirectory);
}

uint32_t FspLoadWithMessages()
{
    return KrnRunSteps(FspInitializationSteps);
}

} // namespace

uint8_t FspFatBuffer[FS_FAT_BYTES];
uint8_t FspRootDirectory[FS_ROOT_BYTES];
KRN_IN_DATA uint32_t FspVolumeLoaded;
KRN_IN_DATA uint32_t FspVolumeChanges;
KRN_IN_DATA uint32_t FspDirtyFatSectors;
KRN_IN_DATA FspOpenFile* FspReaders;
// The index of the entry the walk hands to its callback, for the opens
// that note where their file's entry is.
KRN_IN_DATA uint32_t FspWalkIndex;

uint32_t FsInitializeModule()
{
    return FspLoadVolume(FspLoadWithMessages);
}

// [book:fat12-check-volume]
bool FsCheckVolume()
{
    if (FddCheckDisk() == 0) {
        FspVolumeLoaded = 0;
        return false;
    }
    if (FspVolumeLoaded && FspVolumeChanges == FddDiskChanges)
        return true;
    return FspLoadVolume(FspLoadQuietly) && FspVolumeLoaded;
}
// [/book:fat12-check-volume]

uint32_t FspLoadFAT()
{
    KrnPrintString("Reading FAT Table... \r\n");
    return FddReadSectors(FAT_FIRST_SECTOR, FAT_SECTORS, FspFatBuffer);
}

uint32_t FspLoadDirEntry()
{
    KrnPrintString("Reading Directory Entries... \r\n");
    return FddReadSectors(ROOT_FIRST_SECTOR, ROOT_SECTORS, FspRootDirectory);
}

void FsEnumerateDirEntries(FsDirEntryCallback callback, void* context)
{
    if (callback == nullptr || !FspVolumeLoaded)
        return;
    FsDirEntryInfo info;
    // An unused entry does not end the walk: entries after it are still seen.
    for (uint32_t i = 0; i < FS_ROOT_ENTRIES; i++) {
        const uint8_t* entry = FspRootDirectory + i * ENTRY_BYTES;
        if (!FspIsUsedEntry(entry))
            continue;
        FspBuildEntryInfo(entry, &info);
        FspWalkIndex = i;
        if (callback(&info, context) == 0)
            return;
    }
}

FsFile* FsOpenFile(char* name, uint32_t mode)
{
    if (name == nullptr || KrnStringLength(name) == 0)
        return nullptr;
    KrnUpperString(name);
    if (FsCheckVolume() == 0)
        return nullptr;
    FspOpenFile* record = static_cast<FspOpenFile*>(MmkAllocateMemory(sizeof(FspOpenFile)));
    if (record == nullptr)
        return nullptr;
    FsFile* file = &record->file;
    file->found = 0;
    file->name = name;
    file->mode = mode;
    file->position = 0;
    FsEnumerateDirEntries(FspMatchFileName, file);
    // A first cluster past the disk is refused here, as the driver would
    // refuse its sector, before cluster + 31 could wrap to a sector number
    // that does lie on the disk.
    if (file->found == 0 || file->cluster > LAST_DATA_CLUSTER) {
        MmkFreeMemory(file);
        return nullptr;
    }
    record->chainBytes = FspCountChainClusters(file->cluster) * SECTOR_BYTES;
    record->diskChanges = FspVolumeChanges;
    // A first cluster of 0 or 1 names no data: the file is empty, whatever
    // its size says, and there is no sector to read.
    if (record->chainBytes != 0 &&
        (FddReadSectors(static_cast<uint16_t>(file->cluster + CLUSTER_TO_SECTOR), 1, file->sector) == 0 ||
         FddDiskChanges != FspVolumeChanges)) {
        MmkFreeMemory(file);
        return nullptr;
    }
    record->next = FspReaders;
    FspReaders = record;
    return file;
}

bool FsIsFileListed(const char* name)
{
    FspNameSearch search = {name, 0};
    FsEnumerateDirEntries(FspFindName, &search);
    return search.found;
}

uint32_t FsReadFile(FsFile* file, void* buffer, uint32_t count)
{
    if (file == nullptr || buffer == nullptr || count == 0)
        return 0;
    // A file of a disk that has left the drive has nothing more to give,
    // even from the sector it holds: its next read fails.
    if (FsCheckVolume() == 0 || FspOpenRecord(file)->diskChanges != FspVolumeChanges)
        return 0;
    const uint32_t chainBytes = FspOpenRecord(file)->chainBytes;
    if (file->position >= file->size || file->position >= chainBytes || FspChainStopped(file))
        return 0;
    // size - position cannot overflow where position + count could.
    uint32_t remaining = count < file->size - file->position ? count : file->size - file->position;
    uint8_t* to = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    // [book:fat12-read-loop]
    while (remaining != 0) {
        const uint32_t offset = file->position % SECTOR_BYTES;
        const uint32_t piece = SECTOR_BYTES - offset < remaining ? SECTOR_BYTES - offset : remaining;
        KrnCopyMemory(to + copied, file->sector + offset, piece);
        copied += piece;
        file->position += piece;
        remaining -= piece;
        if (file->position % SECTOR_BYTES != 0)
            continue;
        // A boundary: read the next cluster ahead, also when the count is
        // used up, so that the sector always holds the byte at position.
        file->cluster = FspGetNextCluster(file->cluster);
        if (!FspIsDataCluster(file->cluster))
            break;
        // Every distinct cluster given: the chain comes back to one of
        // them, and ends here like any other damaged chain.
        if (file->position >= chainBytes) {
            file->cluster = FS_END_OF_CHAIN;
            break;
        }
        if (FddReadSectors(static_cast<uint16_t>(file->cluster + CLUSTER_TO_SECTOR), 1, file->sector) == 0 ||
            FddDiskChanges != FspVolumeChanges) {
            file->cluster = NO_CLUSTER;
            break;
        }
    }
    // [/book:fat12-read-loop]
    return copied;
}

uint32_t FsCloseFile(FsFile* file)
{
    FspOpenFile* record = FspOpenRecord(file);
    if (record != nullptr && FspReaders == record)
        FspReaders = record->next;
    for (FspOpenFile* before = FspReaders; record != nullptr && before != nullptr; before = before->next) {
        if (before->next == record)
            before->next = record->next;
    }
    MmkFreeMemory(file);
    return 1;
}

uint32_t FspMatchFileName(FsDirEntryInfo* info, void* context)
{
    FsFile* file = static_cast<FsFile*>(context);
    if (!FspIsFileNamed(info, file->name))
        return 1;
    file->cluster = info->firstCluster;
    file->size = info->size;
    file->found = 1;
    FspOpenRecord(file)->entryIndex = static_cast<uint16_t>(FspWalkIndex);
    return 0;
}

// [book:fat12-next-cluster]
uint16_t FspGetNextCluster(uint16_t cluster)
{
    // floor(3n / 2): two 12-bit entries share three bytes.
    const uint32_t offset = cluster / 2 * 3 + cluster % 2;
    if (offset + 1 >= FS_FAT_BYTES)
        return FS_END_OF_CHAIN;
    const uint16_t word = FspReadWord(FspFatBuffer + offset);
    return cluster % 2 == 0 ? static_cast<uint16_t>(word & 0xFFF) : static_cast<uint16_t>(word >> 4);
}
// [/book:fat12-next-cluster]

namespace {

// The characters a short name may hold besides letters and digits. Bytes
// from 0x80 up are allowed by FAT but left out: what they show depends on
// the code page, and a first byte of 0xE5 marks a deleted entry.
bool FspIsNameCharacter(char character)
{
    if ((character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
        (character >= '0' && character <= '9'))
        return true;
    for (const char* other = "!#$%&'()-@^_`{}~"; *other != '\0'; other++) {
        if (character == *other)
            return true;
    }
    return false;
}

} // namespace

bool FsMakeShortName(const char* name, char entry[11])
{
    char made[11];
    uint32_t length = 0;
    for (; FspIsNameCharacter(name[length]); length++) {
        if (length == 8)
            return false;
        made[length] = name[length];
    }
    if (length == 0)
        return false;
    for (uint32_t i = length; i < 8; i++)
        made[i] = ' ';
    const char* extension = name + length;
    uint32_t extensionLength = 0;
    if (*extension == '.') {
        for (extension++; FspIsNameCharacter(extension[extensionLength]); extensionLength++) {
            if (extensionLength == 3)
                return false;
            made[8 + extensionLength] = extension[extensionLength];
        }
    }
    if (extension[extensionLength] != '\0')
        return false;
    for (uint32_t i = 8 + extensionLength; i < 11; i++)
        made[i] = ' ';
    for (uint32_t i = 0; i < 11; i++)
        entry[i] = made[i] >= 'a' && made[i] <= 'z' ? static_cast<char>(made[i] - 'a' + 'A') : made[i];
    return true;
}
