// What a program holds: recorded as the services hand it out, struck off as
// the program gives it back, and the rest released when the program ends;
// the records themselves come from the pool and all go back to it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/bitmap.h"
#include "mm/memory.h"
#include "sys/syscall.h"
#include "sys/syscall_internal.h"
#include "tests/host/sim/sim_test.h"

namespace {
// Collects, in call order, the pointers handed to the DyFreeBitmap below; the tests compare the
// whole list, so both order and repeats count.
std::vector<DyBitmap*> freed;
} // namespace

// Only stores the pointer and never follows it, so the made-up addresses from Bitmap() can pass
// through.
void DyFreeBitmap(DyBitmap* bitmap) { freed.push_back(bitmap); }
// The tests hold nothing but SYS_HELD_BITMAP, so a call here means a record was released as the
// wrong kind.
void SysCloseHeldFile(void*) { ADD_FAILURE() << "no file is held here"; }

namespace {

class HeldTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // 4 MB keeps the bitmap that a later test places at 0x300000 inside the RAM.
        sim::SetRamBytes(4u << 20);
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
        freed.clear();
        // A test that stopped early may leave records behind. Releasing them can add to the list,
        // hence the second clear.
        SysReleaseResources();
        freed.clear();
    }

    // Distinct multiples of 0x1000, so Bitmap(3) is 0x3000; no object lies there.
    static DyBitmap* Bitmap(uintptr_t n) { return reinterpret_cast<DyBitmap*>(0x1000 * n); }
};

} // namespace

TEST_F(HeldTest, WhatTheProgramStillHoldsIsReleasedOnceAndTheRecordsGoBack)
{
    // Taken before the first hold, so that equality at the end shows every block used for records
    // returned to the pool.
    const uint32_t usedBefore = MemPoolInfo.usedBlocks;
    for (uintptr_t n = 1; n <= 5; n++)
        ASSERT_EQ(SysHoldResource(SYS_HELD_BITMAP, Bitmap(n)), 1u);
    EXPECT_GT(MemPoolInfo.usedBlocks, usedBefore);
    // The program gives back the first, the middle and the last itself.
    for (uintptr_t n : {1u, 3u, 5u})
        EXPECT_EQ(SysDropResource(SYS_HELD_BITMAP, Bitmap(n)), 1u) << n;
    EXPECT_EQ(SysDropResource(SYS_HELD_BITMAP, Bitmap(3)), 0u) << "not held twice";
    EXPECT_EQ(SysDropResource(SYS_HELD_BITMAP, Bitmap(9)), 0u) << "never held";
    EXPECT_EQ(freed, std::vector<DyBitmap*>{}) << "dropping a record frees nothing: the service does";

    SysReleaseResources();
    // Bitmaps 2 and 4 remain after the drops, and the one held last is released first.
    std::vector<DyBitmap*> expected = {Bitmap(4), Bitmap(2)};
    EXPECT_EQ(freed, expected);
    EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore);
    SysReleaseResources();
    EXPECT_EQ(freed, expected) << "nothing is released twice";
}

TEST_F(HeldTest, NothingIsRecordedWhenThePoolIsFull)
{
    // The pool never hands out its last block.
    void* all = MmkAllocateMemory((MemPoolInfo.freeBlocks - 1) * MM_BLOCK_BYTES);
    // The refusal below depends on this allocation having taken all the pool will give.
    ASSERT_NE(all, nullptr);
    // 0 reports that nothing was recorded; the failing drop and the empty list at the end confirm
    // it.
    EXPECT_EQ(SysHoldResource(SYS_HELD_BITMAP, Bitmap(1)), 0u);
    EXPECT_EQ(SysDropResource(SYS_HELD_BITMAP, Bitmap(1)), 0u);
    MmkFreeMemory(all);
    SysReleaseResources();
    EXPECT_EQ(freed, std::vector<DyBitmap*>{});
}

namespace {

// Gives the host address of a simulated physical address, cut to the 32 bits the checks take; it
// names the same byte only if the simulated memory lies below 4 GB.
uint32_t At(uint32_t physical) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sim::Memory() + physical)); }

} // namespace

TEST_F(HeldTest, ABufferMustLieWhollyInTheProgramsMemoryOrTheVideoWindow)
{
    // Both ends are exclusive: 1 MB for the program and its stack, 128 KB for the video window.
    const uint32_t program = At(0x100000), programEnd = At(0x200000);
    const uint32_t video = At(0xA0000), videoEnd = At(0xC0000);
    // The wrapping rows catch a check that merely compares address + size with the end: program +
    // 16 + 0xFFFFFFF8 comes to program + 8 in 32 bits, which looks inside. With a size of zero the
    // address itself must still lie inside.
    const struct {
        const char* what;
        uint32_t address;
        uint32_t size;
        bool accepted;
    } cases[] = {
        {"the program's first byte", program, 1, true},
        {"the whole program area and stack", program, 0x100000, true},
        {"one byte more", program, 0x100001, false},
        {"the stack's last byte", programEnd - 1, 1, true},
        {"the stack's last byte and one past", programEnd - 1, 2, false},
        {"just past the stack", programEnd, 1, false},
        {"just below the program area", program - 1, 1, false},
        {"straddling the program area's start", program - 4, 8, false},
        {"the video window, whole", video, 0x20000, true},
        {"the video window and one more", video, 0x20001, false},
        {"just below the video window", video - 1, 1, false},
        {"the video window's last byte", videoEnd - 1, 1, true},
        {"zero bytes in the program's memory", program + 16, 0, true},
        {"zero bytes at its end", programEnd, 0, false},
        {"zero bytes in the kernel", At(0x21000), 0, false},
        {"null", 0, 0, false},
        {"null, 512 bytes", 0, 512, false},
        {"a count that wraps past 4 GB", program + 16, 0xFFFFFFF8, false},
        {"an address that wraps to 0", 0xFFFFFFF0, 0x20, false},
        {"the kernel image", At(0x20800), 16, false},
        {"the pool", At(0x200000), 16, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SysIsProgramBuffer(c.address, c.size), c.accepted) << c.what;
}

TEST_F(HeldTest, AHeldBitmapLendsItsPaletteAndPixelsButNotItsRecord)
{
    // A bitmap of 4x2 whose parts lie in the pool, as the library places them.
    uint8_t* pool = sim::Memory() + 0x300000;
    DyBitmap* bitmap = reinterpret_cast<DyBitmap*>(pool);
    bitmap->width = 4;
    bitmap->height = 2;
    // 256 colours in 1024 bytes make four bytes an entry, which sets the limit tested below.
    bitmap->colorCount = 256;
    bitmap->palette = reinterpret_cast<VgaPaletteEntry*>(pool + 0x200);
    bitmap->pixels = pool + 0x600;
    const uint32_t palette = At(0x300200), pixels = At(0x300600);
    EXPECT_FALSE(SysIsProgramBuffer(palette, 1024)) << "not before it is held";
    ASSERT_EQ(SysHoldResource(SYS_HELD_BITMAP, bitmap), 1u);
    EXPECT_TRUE(SysIsHeldBitmap(At(0x300000)));
    EXPECT_FALSE(SysIsHeldBitmap(At(0x300004))) << "inside the record is not the record";
    EXPECT_TRUE(SysIsProgramBuffer(palette, 1024));
    // The palette ends at 0x300600, where the pixels begin. Byte 1025 is thus the first pixel, and
    // a range running across two lent parts is refused.
    EXPECT_FALSE(SysIsProgramBuffer(palette, 1025));
    EXPECT_TRUE(SysIsProgramBuffer(pixels, 8));
    // The pixels take 4 x 2 = 8 bytes; five from offset 4 would end at 9.
    EXPECT_FALSE(SysIsProgramBuffer(pixels + 4, 5));
    EXPECT_FALSE(SysIsProgramBuffer(At(0x300000), 18)) << "the record's pointers are the kernel's";
    EXPECT_EQ(SysDropResource(SYS_HELD_BITMAP, bitmap), 1u);
    EXPECT_FALSE(SysIsHeldBitmap(At(0x300000))) << "once freed, no longer the program's";
    EXPECT_FALSE(SysIsProgramBuffer(palette, 1024));
}

TEST_F(HeldTest, ATextMustEndWithinItsLimitInTheProgramsMemory)
{
    uint8_t* program = sim::Memory() + 0x100000;
    std::memcpy(program, "README.TXT", 11);
    // The limit counts characters without the terminator: with 10 the zero at index 10 is still
    // found, with 9 it is not.
    EXPECT_TRUE(SysIsProgramString(At(0x100000), 12));
    EXPECT_TRUE(SysIsProgramString(At(0x100000), 10)) << "ten characters and the terminator";
    EXPECT_FALSE(SysIsProgramString(At(0x100000), 9));
    program[0] = '\0';
    EXPECT_TRUE(SysIsProgramString(At(0x100000), 0)) << "an empty text";
    // A text that runs to the program's last byte ends there or not at all.
    uint8_t* last = sim::Memory() + 0x200000 - 4;
    // Four bytes include the terminator, which lands on the program's last byte, 0x1FFFFF.
    std::memcpy(last, "abc", 4);
    // With this limit the end of the program's memory has to stop the search, and address + limit
    // would wrap.
    EXPECT_TRUE(SysIsProgramString(At(0x200000 - 4), 0xFFFFFFFF));
    // Four bytes leave the literal's terminator out, so the text reaches the end unfinished.
    std::memcpy(last, "abcd", 4);
    EXPECT_FALSE(SysIsProgramString(At(0x200000 - 4), 0xFFFFFFFF)) << "no terminator before the end";
    EXPECT_FALSE(SysIsProgramString(0, 12));
    EXPECT_FALSE(SysIsProgramString(0xFFFFFFFF, 12));
    // Terminated and shorter than the limit, so only its place in memory can refuse it.
    std::memcpy(sim::Memory() + 0x20800, "kernel", 7);
    EXPECT_FALSE(SysIsProgramString(At(0x20800), 12));
}
