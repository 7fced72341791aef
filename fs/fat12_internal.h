// The FAT12 module's own buffers and steps, shared by its reader and its
// writer, and for the tests.
#pragma once

#include "fs/fat12.h"

// Cluster n lies in the sector at LBA n + 31; clusters 2 to 2848 hold data.
constexpr uint32_t FS_CLUSTER_TO_SECTOR = DISK_DATA_LBA - 2;
constexpr uint16_t FS_FIRST_DATA_CLUSTER = 2;
constexpr uint16_t FS_LAST_DATA_CLUSTER = DISK_TOTAL_SECTORS - 1 - FS_CLUSTER_TO_SECTOR;

// What a FAT entry holds at a chain's end (and what a cluster without an
// entry in the buffer reads as).
constexpr uint16_t FS_END_OF_CHAIN = 0xFFF;

// A directory entry: its first byte when it holds no file, and the byte
// offsets of its fields.
constexpr uint8_t FS_ENTRY_UNUSED = 0x00;
constexpr uint8_t FS_ENTRY_DELETED = 0xE5;
constexpr uint32_t FS_ENTRY_ATTRIBUTE = 11;
constexpr uint32_t FS_ENTRY_TIME = 22;
constexpr uint32_t FS_ENTRY_DATE = 24;
constexpr uint32_t FS_ENTRY_FIRST_CLUSTER = 26;
constexpr uint32_t FS_ENTRY_SIZE = 28;

// The first FAT and the root directory of the disk in the drive.
extern uint8_t FspFatBuffer[FS_FAT_BYTES];
extern uint8_t FspRootDirectory[FS_ROOT_BYTES];
// The two buffers hold the whole volume of the disk that the drive had
// seen FspVolumeChanges changes before: the FAT and root directory of that
// disk, read after the last change and with no change between them.
extern uint32_t FspVolumeLoaded;
extern uint32_t FspVolumeChanges;
// The sectors of the first FAT whose bytes in memory may differ from the
// disk's, bit n for its sector n: none once the FAT has been read.
extern uint32_t FspDirtyFatSectors;

// What the reader keeps of an open file beyond the record its callers see:
// the record stays as callers know it, and both fit the same two blocks.
struct FspOpenFile {
    FsFile file;
    // The bytes the chain's distinct clusters hold: where a chain that
    // comes back to a cluster already given ends. A file whose entry now
    // names another file's clusters (it was replaced) is cut off at 0.
    uint32_t chainBytes;
    // The disk the file was opened on, as the drive counts its changes.
    uint32_t diskChanges;
    // Its entry in the root directory, and the next open file.
    uint16_t entryIndex;
    FspOpenFile* next;
} __attribute__((packed));
static_assert(sizeof(FspOpenFile) <= 2 * 512, "an open file takes two pool blocks");

// Every file open for reading, newest first: what a change of the disk's
// directory must keep right.
extern FspOpenFile* FspReaders;

// Whether a directory entry holds something (a file, a directory, the
// label or a long-name piece).
[[nodiscard]] bool FspIsUsedEntry(const uint8_t* entry);

[[nodiscard]] uint32_t FspLoadFAT();
[[nodiscard]] uint32_t FspLoadDirEntry();

uint32_t FspMatchFileName(FsDirEntryInfo* info, void* file);
uint16_t FspGetNextCluster(uint16_t cluster);
[[nodiscard]] bool FspIsDataCluster(uint16_t cluster);
// The number of distinct clusters the chain from first gives before it
// ends or comes back to a cluster it has given.
[[nodiscard]] uint32_t FspCountChainClusters(uint16_t first);
// Little-endian fields of the disk's records.
[[nodiscard]] uint16_t FspReadWord(const uint8_t* bytes);
[[nodiscard]] uint32_t FspReadDword(const uint8_t* bytes);
