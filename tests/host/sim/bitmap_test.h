// A fixture for the bitmap library's tests: the simulated machine's fixture
// with a fresh pool filled with a sentinel, no files, no calls to the
// doubles and no output. The pool is the real one, seen through the
// linker's --wrap (bitmap_doubles.h), so that a changed pool byte outside
// every buffer asked for shows as a write out of bounds; the frame buffer
// has a guard band of its own.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "graphics/bitmap.h"
#include "mm/memory.h"
#include "tests/host/sim/bitmap_doubles.h"
#include "tests/host/sim/sim_test.h"

class BitmapTest : public SimTest {
protected:
    using Bytes = sim::bitmap::Bytes;

    static constexpr uint8_t POOL_SENTINEL = 0xCC;
    static constexpr uint8_t SCREEN_SENTINEL = 0xEE;
    static constexpr uint32_t SCREEN_BYTES = 320 * 200;
    static constexpr uint32_t SCREEN_GUARD_BYTES = 4096;

    void SetUp() override
    {
        SimTest::SetUp();
        Fresh();
    }

    // A fresh pool full of the sentinel, no files, no calls, no output.
    static void Fresh()
    {
        sim::SetRamBytes(4u << 20);
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
        std::memset(MemPoolInfo.firstBlock, POOL_SENTINEL, MemPoolInfo.blockCount * MM_BLOCK_BYTES);
        sim::bitmap::disk = sim::bitmap::FakeDisk{};
        sim::bitmap::vga = sim::bitmap::FakeVgaDriver{};
        sim::bitmap::printed.clear();
        sim::bitmap::allocations.clear();
        ASSERT_EQ(DyInitializeLibrary(), 1u);
    }

    void TearDown() override
    {
        ExpectFilesClosed();
        SimTest::TearDown();
    }

    static void ExpectFilesClosed()
    {
        for (const sim::bitmap::OpenFile& open : sim::bitmap::disk.opened)
            EXPECT_FALSE(open.open) << "a file left open";
    }

    // Loads the file under name PIC.BMP by the text pic.bmp.
    static DyBitmap* Load(const Bytes& bytes)
    {
        sim::bitmap::disk.files["PIC.BMP"] = bytes;
        char text[] = "pic.bmp";
        return DyLoadBitmap(text);
    }

    // Every byte of the pool that changed lies inside a buffer asked for.
    static void ExpectNoWriteOutsideBuffers()
    {
        const uint8_t* pool = MemPoolInfo.firstBlock;
        const uint32_t bytes = MemPoolInfo.blockCount * MM_BLOCK_BYTES;
        for (uint32_t i = 0; i < bytes; i++) {
            if (pool[i] == POOL_SENTINEL)
                continue;
            bool inside = false;
            for (const sim::bitmap::Allocation& allocation : sim::bitmap::allocations)
                inside = inside || (pool + i >= allocation.address && pool + i < allocation.address + allocation.size);
            if (!inside) {
                ADD_FAILURE() << "written outside every buffer at pool byte " << i << " (block " << i / MM_BLOCK_BYTES
                              << ", byte " << i % MM_BLOCK_BYTES << ")";
                return;
            }
        }
    }

    // Leaves exactly usable blocks that an allocation can take.
    static void LeaveUsableBlocks(uint32_t usable)
    {
        // The pool never hands out its last block.
        const uint32_t keep = usable + 1;
        ASSERT_NE(MmkAllocateMemory((MemPoolInfo.freeBlocks - keep) * MM_BLOCK_BYTES), nullptr);
        ASSERT_EQ(MemPoolInfo.freeBlocks, keep);
    }

    static uint32_t BlocksFor(uint32_t bytes)
    {
        return (bytes + MM_BLOCK_BYTES - 1) / MM_BLOCK_BYTES;
    }

    static Bytes ReadHostFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static Bytes PaletteBytes(const DyBitmap* bitmap)
    {
        const uint8_t* palette = reinterpret_cast<const uint8_t*>(bitmap->palette);
        return Bytes(palette, palette + 1024);
    }

    static Bytes PixelBytes(const DyBitmap* bitmap)
    {
        return Bytes(bitmap->pixels, bitmap->pixels + bitmap->width * bitmap->height);
    }

    static uint8_t* Screen() { return sim::Memory() + HAL_FRAME_BUFFER_ADDRESS; }

    static void FillScreenArea()
    {
        std::memset(Screen() - SCREEN_GUARD_BYTES, SCREEN_SENTINEL, SCREEN_BYTES + 2 * SCREEN_GUARD_BYTES);
    }

    // "" when the screen holds expected, else where it first differs.
    static std::string ScreenDifference(const Bytes& expected)
    {
        for (uint32_t i = 0; i < SCREEN_BYTES; i++) {
            if (Screen()[i] != expected[i]) {
                return "at x " + std::to_string(i % 320) + ", y " + std::to_string(i / 320) + ": " +
                       std::to_string(Screen()[i]) + " instead of " + std::to_string(expected[i]);
            }
        }
        return "";
    }

    static void ExpectScreenGuardsKept()
    {
        for (uint32_t i = 1; i <= SCREEN_GUARD_BYTES; i++) {
            ASSERT_EQ(Screen()[-static_cast<int32_t>(i)], SCREEN_SENTINEL) << "written below the frame buffer";
            ASSERT_EQ(Screen()[SCREEN_BYTES - 1 + i], SCREEN_SENTINEL) << "written past the screen";
        }
    }

    static void SwitchToGraphics()
    {
        static VgaPaletteEntry palette[256];
        ASSERT_EQ(DySetVideoMode(VGA_MODE_GRAPHICS, palette), 1u);
        sim::bitmap::vga.calls.clear();
    }
};
