// The modules around the bitmap library, as test doubles that record what
// the library asked of them: the FAT12 reader serving files from memory,
// the VGA driver, KrnPrintf, and the pool's MmkAllocateMemory (wrapped by
// the linker, bitmap.cmake) so that the tests know every buffer the library
// holds. They stand in for kernel functions, so only the bitmap tests link
// them.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "fs/fat12.h"
#include "graphics/vga.h"

namespace sim::bitmap {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// The FAT12 reader as the library sees it: files in memory by their
// upper-case name, read front to back, every call recorded.
struct OpenFile {
    FsFile record;
    const Bytes* bytes;
    bool open;
};

struct FakeDisk {
    std::map<std::string, Bytes> files;
    std::set<std::string> unreadable; // listed, but they cannot be opened
    std::deque<OpenFile> opened; // a deque keeps the records where they are
    Lines opens;                 // "NAME mode", after upper-casing
    std::vector<uint32_t> reads; // the counts asked for
};
extern FakeDisk disk;

// The VGA driver: every call recorded.
struct FakeVgaDriver {
    Lines calls;
    uint32_t modeResult = 1;
    uint32_t frameBuffer = HAL_FRAME_BUFFER_ADDRESS;
    const VgaPaletteEntry* palette = nullptr;
};
extern FakeVgaDriver vga;

// What KrnPrintf printed, formatted.
extern std::string printed;

// Each buffer the pool handed out.
struct Allocation {
    const uint8_t* address;
    uint32_t size;
};
extern std::vector<Allocation> allocations;

} // namespace sim::bitmap
