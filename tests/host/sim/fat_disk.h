// A floppy that the FAT12 writer writes, for its host tests and its fuzz
// target: the drive's reads and writes over a disk image, with a power cut
// after a chosen number of sector writes, the write-protect tab and disk
// changes; volumes made by mkfs.fat and mtools; and the judge of a disk
// after it was written or cut: dosfstools' fsck.fat -n and mtools' reading
// of every file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::fat {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t DISK_SECTORS = 2880;
constexpr uint32_t NEVER = 0xFFFFFFFF;

// The drive: the doubles of FddReadSectors, FddWriteSectors and
// FddCheckDisk (fat_disk.cpp) serve it.
struct Drive {
    std::vector<uint8_t> image;
    bool diskIn = true;
    bool writeProtected = false;
    // Sector writes that still reach the disk; after them the power is
    // gone and every request fails.
    uint32_t writesBeforeCut = NEVER;
    uint32_t sectorsWritten = 0;
    bool cut = false;
    // Every write command, as (lba, count).
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    uint32_t reads = 0;
};
extern Drive drive;

// Puts another disk into the drive: the change line counts it.
void ChangeDisk(const std::vector<uint8_t>& image);

// The date and time the clock double gives: 2027-01-03 12:34:56.
constexpr uint16_t CLOCK_DATE = (2027 - 1980) << 9 | 1 << 5 | 3;
constexpr uint16_t CLOCK_TIME = 12 << 11 | 34 << 5 | 56 / 2;

using Files = std::map<std::string, std::string>;

// A fresh 1.44 MB volume from mkfs.fat with the files copied on by mtools,
// in order (a name that is not 8.3 gets a long name and its alias).
std::vector<uint8_t> MakeVolume(const std::vector<std::pair<std::string, std::string>>& files);

struct Verdict {
    // What fsck.fat -n found beyond lost clusters and a second FAT behind
    // the first (empty: the disk is sound); its exit code aside.
    std::string problems;
    // Every file as mtools reads it, by the name mtools gives it.
    Files files;
};
Verdict Judge(const std::vector<uint8_t>& image);

// Bytes that differ from one file and one version to the next.
std::string Pattern(uint32_t size, uint32_t seed);

} // namespace sim::fat

namespace sim::fat {

// One step of a script of changes, run through the real writer.
struct Operation {
    enum Kind { CREATE, DELETE, RENAME, ABANDON } kind;
    std::string name;    // upper case, as mtools then names the file
    std::string newName = {}; // RENAME
    std::string bytes = {};   // CREATE, ABANDON: what is written
    uint32_t piece = 0;  // the bytes of each write call (0: all at once)
};

// Runs it: the writer's result (the commit's, for a file written).
uint32_t Perform(const Operation& operation);
// The files as they are once it has done its work.
Files After(const Files& before, const Operation& operation);

} // namespace sim::fat
