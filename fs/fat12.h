// The FAT12 reader: read-only access to the root directory's files of the
// 1.44 MB floppy in drive A.
#pragma once

#include <stdint.h>

#include "boot/disk_geometry.h"

constexpr uint32_t FS_FAT_BYTES = DISK_FAT_SECTORS * DISK_SECTOR_BYTES;
constexpr uint32_t FS_ROOT_ENTRIES = DISK_ROOT_ENTRIES;
constexpr uint32_t FS_ROOT_BYTES = DISK_ROOT_SECTORS * DISK_SECTOR_BYTES;

// One root-directory entry as the walk hands it to its callback.
struct FsDirEntryInfo {
    char name[13]; // "NAME.EXT", a dot even when the extension is blank
    uint8_t attribute;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    uint16_t firstCluster;
} __attribute__((packed));
static_assert(sizeof(FsDirEntryInfo) == 24, "the walk's record is 24 bytes");

// An open file.
struct FsFile {
    uint32_t found;
    const char* name;
    uint32_t mode;
    uint32_t size;
    uint16_t cluster;  // the cluster whose data is in sector
    uint32_t position; // offset of the next byte to read
    uint8_t sector[DISK_SECTOR_BYTES];
} __attribute__((packed));
static_assert(sizeof(FsFile) == 534, "open-file records are 534 bytes");

constexpr uint32_t FS_ATTRIBUTE_VOLUME = 0x08;
constexpr uint32_t FS_ATTRIBUTE_DIRECTORY = 0x10;

// Returns 0 to stop the walk, anything else to go on.
using FsDirEntryCallback = uint32_t (*)(FsDirEntryInfo* info, void* context);

uint32_t FsInitializeModule();
// True when the buffers hold the FAT and root directory of the disk in the
// drive: after a disk change they are read again (printing nothing). False
// when there is no disk or its FAT or root directory cannot be read; walks
// then see no entry and opens fail, until a later check reads a disk.
bool FsCheckVolume();
void FsEnumerateDirEntries(FsDirEntryCallback callback, void* context);
// Upper-cases name in place; null when there is no such file. Only files
// match: the volume label, directories and long-name entries never open,
// though the walk lists them.
[[nodiscard]] FsFile* FsOpenFile(char* name, uint32_t mode);
// Whether the root directory lists a file (as FsOpenFile matches one) of
// name, given in the form the walk builds (upper case, a dot even when the
// extension is blank): tells a file that is not there from one that is
// there but cannot be opened.
[[nodiscard]] bool FsIsFileListed(const char* name);
[[nodiscard]] uint32_t FsReadFile(FsFile* file, void* buffer, uint32_t count);
// The 11 bytes a directory entry stores for a name a program gives
// ("notes.txt" gives "NOTES   TXT"): 1 to 8 characters, then optionally a
// dot and at most 3 more, each a letter (either case: stored upper case),
// a digit or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~. False, and entry left
// alone, for any other name.
[[nodiscard]] bool FsMakeShortName(const char* name, char entry[11]);
uint32_t FsCloseFile(FsFile* file);
