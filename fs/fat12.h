// The FAT12 file system of the 1.44 MB floppy in drive A: the root
// directory's files, read, and written in an order that leaves the disk
// sound wherever the power is cut.
#pragma once

#include <stdint.h>

#include "boot/disk_geometry.h"
#include "sdk/tavrina_interface.h"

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

// Writing. The results are the values programs get (TvFileResult), so the
// services pass them on as they are. Names are 8.3 names in any case.
//
// Every change reaches the disk in an order that a cut anywhere leaves
// sound: a file's data goes into free clusters first, then both FATs (the
// second after the first), then the one directory sector that makes it
// visible; the clusters a file no longer uses are freed only after that.
// The worst a cut can leave is clusters marked used that no entry owns.
struct FsNewFile;
// A new, empty file of name, to be written and then committed: a file of
// that name stays as it is, for every reader, until the commit replaces it.
// *file is set only with TV_FILE_DONE.
[[nodiscard]] uint32_t FsCreateFile(const char* name, FsNewFile** file);
// Appends count bytes; returns how many were taken. Fewer than count: the
// file has failed, its clusters are free again and its commit says why.
[[nodiscard]] uint32_t FsWriteFile(FsNewFile* file, const void* buffer, uint32_t count);
// Puts the file on the disk under its name and ends the record: TV_FILE_DONE,
// or why not, and then nothing of it stays.
[[nodiscard]] uint32_t FsCommitFile(FsNewFile* file);
// Ends the record as if the file had never been written.
void FsAbandonFile(FsNewFile* file);
[[nodiscard]] uint32_t FsDeleteFile(const char* name);
[[nodiscard]] uint32_t FsRenameFile(const char* oldName, const char* newName);
// Bytes free on the disk (free clusters x 512); TV_FREE_SPACE_UNKNOWN
// without a readable disk.
[[nodiscard]] uint32_t FsGetFreeSpace();
