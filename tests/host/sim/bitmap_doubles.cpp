// The bitmap library's doubles; see bitmap_doubles.h.
#include "tests/host/sim/bitmap_doubles.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/format.h"
#include "console/string_routines.h"

namespace sim::bitmap {

FakeDisk disk;
FakeVgaDriver vga;
std::string printed;
std::vector<Allocation> allocations;

} // namespace sim::bitmap

using namespace sim::bitmap;

namespace {

OpenFile* Find(const FsFile* file)
{
    for (OpenFile& open : disk.opened) {
        if (&open.record == file)
            return &open;
    }
    return nullptr;
}

} // namespace

FsFile* FsOpenFile(char* name, uint32_t mode)
{
    // The reader upper-cases the caller's text in place.
    KrnUpperString(name);
    disk.opens.push_back(std::string(name) + " " + std::to_string(mode));
    const auto found = disk.files.find(name);
    if (found == disk.files.end())
        return nullptr;
    OpenFile& open = disk.opened.emplace_back();
    open.record.found = 1;
    open.record.size = static_cast<uint32_t>(found->second.size());
    open.record.position = 0;
    open.bytes = &found->second;
    open.open = true;
    return &open.record;
}

bool FsIsFileListed(const char* name)
{
    return disk.files.count(name) != 0 || disk.unreadable.count(name) != 0 ? 1 : 0;
}

uint32_t FsReadFile(FsFile* file, void* buffer, uint32_t count)
{
    disk.reads.push_back(count);
    OpenFile* open = Find(file);
    if (open == nullptr || !open->open) {
        ADD_FAILURE() << "a read of a file that is not open";
        return 0;
    }
    const uint32_t left = file->size - file->position;
    const uint32_t got = count < left ? count : left;
    std::memcpy(buffer, open->bytes->data() + file->position, got);
    file->position += got;
    return got;
}

uint32_t FsCloseFile(FsFile* file)
{
    OpenFile* open = Find(file);
    if (open == nullptr || !open->open) {
        ADD_FAILURE() << "a close of a file that is not open";
        return 0;
    }
    open->open = false;
    return 1;
}

uint32_t VgaSetVideoMode(uint32_t mode)
{
    vga.calls.push_back("VgaSetVideoMode(" + std::to_string(mode) + ")");
    return vga.modeResult;
}

void VgaSetPalette(const VgaPaletteEntry* entries, uint32_t count)
{
    vga.calls.push_back("VgaSetPalette(" + std::to_string(count) + ")");
    vga.palette = entries;
}

uint32_t VgaGetFrameBuffer()
{
    vga.calls.push_back("VgaGetFrameBuffer()");
    return vga.frameBuffer;
}

extern "C" uint32_t KrnPrintf(const char* format, ...)
{
    char text[KRN_PRINT_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    printed += text;
    return static_cast<uint32_t>(std::strlen(text));
}

// MmkAllocateMemory, wrapped: recorded, then served by the pool.
extern "C" void* __real__Z17MmkAllocateMemoryj(uint32_t size);
extern "C" void* __wrap__Z17MmkAllocateMemoryj(uint32_t size)
{
    void* address = __real__Z17MmkAllocateMemoryj(size);
    if (address != nullptr)
        allocations.push_back({static_cast<const uint8_t*>(address), size});
    return address;
}
