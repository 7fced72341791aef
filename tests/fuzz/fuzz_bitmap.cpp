// Fuzzing the bitmap library with bitmap files: for every input the library
// starts afresh, loads the input as a file, switches to graphics with its
// palette, draws it at a few places and with a few rectangles, and frees it.
//
// The pool is a test double that serves every request at exactly the size
// asked for, so that the sanitizers see a write or read past any buffer by
// a single byte; it counts blocks as the real pool does, and every block
// must be back after the free. The frame buffer lives in the simulated
// memory, where guard bands of sentinels catch a stray row.
//
// The simulated machine is set up once: an input touches only the frame
// buffer, the text screen and the port log, and each of those is brought
// back to a known state where it matters, which costs far less than a new
// machine per input.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include <sanitizer/asan_interface.h>

#include "console/console.h"
#include "console/console_internal.h"
#include "fs/fat12.h"
#include "graphics/bitmap.h"
#include "mm/memory.h"
#include "tests/host/sim/sim_machine.h"
#include "tests/fuzz/fuzz_check.h"

extern const char FUZZ_TARGET[] = "fuzz_bitmap";

namespace {

constexpr uint32_t SCREEN_BYTES = VGA_SCREEN_WIDTH * VGA_SCREEN_HEIGHT;
constexpr uint32_t GUARD_BYTES = 4096;
constexpr uint8_t SENTINEL = 0xCC;
// What the double hands out at most, like a pool of a 4 MB machine: larger
// pictures are refused as the real pool refuses them.
constexpr uint32_t POOL_BYTES = 2u << 20;
constexpr uint32_t MAX_ALLOCATIONS = 16;
// The double's blocks come from one arena, handed out from its start again
// for every input, so that the large buffer of a picture costs no fresh host
// pages. ASan's poisoning keeps what the C heap would give the sanitizers:
// only the bytes of a block are addressable, from an 8-aligned start to
// exactly its size, with a poisoned gap before each block, and a freed block
// stays poisoned until the input ends.
constexpr uint32_t BLOCK_GAP = 4096;
constexpr uint32_t ARENA_BYTES = 2 * POOL_BYTES + MAX_ALLOCATIONS * BLOCK_GAP;
alignas(BLOCK_GAP) uint8_t arena[ARENA_BYTES];
uint32_t arenaUsed;

const uint8_t* input;
size_t inputSize;
FsFile file;
bool fileOpen;
uint32_t openCount;

struct Allocation {
    void* address;
    uint32_t size;
};
Allocation allocations[MAX_ALLOCATIONS];
uint32_t allocationCount;
uint32_t usedBlocks;
uint32_t usedBytes;

const VgaPaletteEntry* loadedPalette;
uint32_t paletteSum;

uint32_t BlocksFor(uint32_t bytes)
{
    return bytes / MM_BLOCK_BYTES + (bytes % MM_BLOCK_BYTES != 0 ? 1 : 0);
}

uint8_t* Screen()
{
    return sim::Memory() + VgaGetFrameBuffer();
}

uint8_t sentinels[GUARD_BYTES];

// The bands are filled once; a draw that wrote into one has failed, so
// they still hold their sentinels before every draw.
void CheckGuards()
{
    Check(std::memcmp(Screen() - GUARD_BYTES, sentinels, GUARD_BYTES) == 0, "a draw wrote below the frame buffer");
    Check(std::memcmp(Screen() + SCREEN_BYTES, sentinels, GUARD_BYTES) == 0, "a draw wrote past the screen");
}

struct Draw {
    bool whole; // the whole picture, whatever w and h say
    uint16_t dx, dy;
    uint32_t sx, sy, w, h;
};

const Draw draws[] = {
    {true, 0, 0, 0, 0, 0, 0},
    {true, 300, 190, 0, 0, 0, 0},
    {false, 319, 199, 0, 0, 1, 1},
    {false, 17, 5, 3, 2, 100, 50},
    {false, 0, 0, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF},
    {false, 200, 100, 0, 0, 0x80000000, 0x80000000},
    {false, 0, 0, 0x7FFFFFFF, 0, 10, 10},
    {false, 319, 0, 0, 0x7FFFFFFF, 10, 10},
};

void DrawEverywhere(const DyBitmap* bitmap)
{
    const uint32_t width = static_cast<uint32_t>(bitmap->width);
    const uint32_t height = static_cast<uint32_t>(bitmap->height);
    for (const Draw& draw : draws) {
        const uint32_t w = draw.whole ? width : draw.w;
        const uint32_t h = draw.whole ? height : draw.h;
        Check(DyDrawBitmap(bitmap, draw.dx, draw.dy, draw.sx, draw.sy, w, h, 0) == 1, "a draw was refused");
        CheckGuards();
    }
    // The whole picture at 0,0: its top-left part, row by row.
    std::memset(Screen(), SENTINEL, SCREEN_BYTES);
    Check(DyDrawBitmap(bitmap, 0, 0, 0, 0, width, height, 0) == 1, "a draw was refused");
    const uint32_t columns = width < VGA_SCREEN_WIDTH ? width : VGA_SCREEN_WIDTH;
    const uint32_t rows = height < VGA_SCREEN_HEIGHT ? height : VGA_SCREEN_HEIGHT;
    for (uint32_t y = 0; y < rows; y++) {
        Check(std::memcmp(Screen() + y * VGA_SCREEN_WIDTH, bitmap->pixels + y * width, columns) == 0,
              "a row drawn is not the picture's");
        Check(columns == VGA_SCREEN_WIDTH || Screen()[y * VGA_SCREEN_WIDTH + columns] == SENTINEL,
              "a row drawn past the picture's width");
    }
}

} // namespace

FsFile* FsOpenFile(char* name, uint32_t mode)
{
    Check(name != nullptr && mode == 1, "an open not for reading");
    Check(!fileOpen, "a second open");
    openCount++;
    std::memset(&file, 0, sizeof file);
    file.size = static_cast<uint32_t>(inputSize);
    fileOpen = true;
    return &file;
}

bool FsIsFileListed(const char*)
{
    Fail("a directory lookup, though every open succeeds");
}

uint32_t FsReadFile(FsFile* from, void* buffer, uint32_t count)
{
    Check(from == &file && fileOpen, "a read of a file that is not open");
    const uint32_t left = file.size - file.position;
    const uint32_t got = count < left ? count : left;
    std::memcpy(buffer, input + file.position, got);
    file.position += got;
    return got;
}

uint32_t FsCloseFile(FsFile* from)
{
    Check(from == &file && fileOpen, "a close of a file that is not open");
    fileOpen = false;
    return 1;
}

void* MmkAllocateMemory(uint32_t size)
{
    if (size == 0 || size > POOL_BYTES - usedBytes)
        return nullptr;
    Check(allocationCount < MAX_ALLOCATIONS, "more buffers than a load needs");
    const uint32_t start = arenaUsed + BLOCK_GAP;
    Check(start <= ARENA_BYTES && size <= ARENA_BYTES - start, "more bytes than a load needs");
    uint8_t* address = arena + start;
    arenaUsed = (start + size + 7) & ~7u;
    ASAN_UNPOISON_MEMORY_REGION(address, size);
    // The pool never clears what it hands out.
    std::memset(address, 0xA5, size);
    allocations[allocationCount++] = {address, size};
    usedBlocks += BlocksFor(size);
    usedBytes += size;
    return address;
}

void MmkFreeMemory(void* address)
{
    // Like the pool, a free of null does nothing.
    if (address == nullptr)
        return;
    for (uint32_t i = 0; i < allocationCount; i++) {
        if (allocations[i].address == address) {
            usedBlocks -= BlocksFor(allocations[i].size);
            usedBytes -= allocations[i].size;
            ASAN_POISON_MEMORY_REGION(address, allocations[i].size);
            allocations[i] = allocations[--allocationCount];
            return;
        }
    }
    Fail("a free of an address that was not handed out");
}

uint32_t VgaSetVideoMode(uint32_t mode)
{
    Check(mode == VGA_MODE_TEXT || mode == VGA_MODE_GRAPHICS, "an unknown VGA mode");
    return 1;
}

void VgaSetPalette(const VgaPaletteEntry* entries, uint32_t count)
{
    Check(entries == loadedPalette && count == 256, "the palette set is not the bitmap's 256 entries");
    // Every entry read, so that the sanitizers check the whole palette.
    for (uint32_t i = 0; i < count; i++)
        paletteSum += entries[i].blue + entries[i].green + entries[i].red;
}

uint32_t VgaGetFrameBuffer()
{
    return 0xA0000;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    sim::Reset();
    ASAN_POISON_MEMORY_REGION(arena, sizeof arena);
    std::memset(sentinels, SENTINEL, sizeof sentinels);
    std::memset(Screen() - GUARD_BYTES, SENTINEL, SCREEN_BYTES + 2 * GUARD_BYTES);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input = data;
    inputSize = size;
    fileOpen = false;
    openCount = 0;
    allocationCount = 0;
    usedBlocks = 0;
    usedBytes = 0;
    // Every block of the input before was freed, and so poisoned.
    arenaUsed = 0;
    // A refused file prints one line: from the top, it never scrolls.
    KrnpCursorColumn = 0;
    KrnpCursorRow = 0;
    sim::PortLog().clear();
    Check(DyInitializeLibrary() == 1, "the library did not start");

    char name[] = "fuzz.bmp";
    DyBitmap* bitmap = DyLoadBitmap(name);
    Check(openCount == 1 && !fileOpen, "the file was not opened once and closed");
    if (bitmap == nullptr) {
        Check(usedBlocks == 0, "a refused file kept blocks");
        return 0;
    }
    Check(bitmap->width > 0 && bitmap->width <= 32767, "a loaded width out of range");
    Check(bitmap->height > 0 && bitmap->height <= 32767, "a loaded height out of range");
    Check(bitmap->colorCount == 256, "a loaded bitmap without 256 colours");
    Check(bitmap->palette != nullptr && bitmap->pixels != nullptr, "a loaded bitmap without its buffers");
    const uint32_t pixelCount = static_cast<uint32_t>(bitmap->width) * static_cast<uint32_t>(bitmap->height);
    Check(usedBlocks == BlocksFor(sizeof(DyBitmap)) + BlocksFor(1024) + BlocksFor(pixelCount),
          "a loaded bitmap holds other blocks than its record, palette and pixels");
    for (uint32_t i = 0; i < 256; i++) {
        const VgaPaletteEntry entry = bitmap->palette[i];
        Check(entry.blue < 64 && entry.green < 64 && entry.red < 64, "a palette colour not reduced to 6 bits");
    }

    DyBitmapInfo info;
    Check(DyGetBitmapInfo(bitmap, &info) == 1, "no info for a loaded bitmap");
    Check(info.width == bitmap->width && info.height == bitmap->height && info.colorCount == 256,
          "the info is not the record's");
    loadedPalette = DyGetBitmapPalette(bitmap);
    Check(DySetVideoMode(VGA_MODE_GRAPHICS, loadedPalette) == 1, "the switch to graphics failed");
    DrawEverywhere(bitmap);
    Check(DySetVideoMode(VGA_MODE_TEXT, nullptr) == 1, "the switch to text failed");

    DyFreeBitmap(bitmap);
    Check(usedBlocks == 0 && allocationCount == 0, "the free kept blocks");
    return 0;
}
