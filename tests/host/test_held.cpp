// What a program holds: recorded as the services hand it out, struck off as
// the program gives it back, and the rest released when the program ends;
// the records themselves come from the pool and all go back to it.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/bitmap.h"
#include "mm/memory.h"
#include "sys/syscall.h"
#include "tests/host/sim/sim_test.h"

namespace {
std::vector<DyBitmap*> freed;
} // namespace

void DyFreeBitmap(DyBitmap* bitmap) { freed.push_back(bitmap); }
void SysCloseHeldFile(void*) { ADD_FAILURE() << "no file is held here"; }

namespace {

class HeldTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        sim::SetRamBytes(4u << 20);
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
        freed.clear();
        SysReleaseResources();
        freed.clear();
    }

    static DyBitmap* Bitmap(uintptr_t n) { return reinterpret_cast<DyBitmap*>(0x1000 * n); }
};

} // namespace

TEST_F(HeldTest, WhatTheProgramStillHoldsIsReleasedOnceAndTheRecordsGoBack)
{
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
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(SysHoldResource(SYS_HELD_BITMAP, Bitmap(1)), 0u);
    EXPECT_EQ(SysDropResource(SYS_HELD_BITMAP, Bitmap(1)), 0u);
    MmkFreeMemory(all);
    SysReleaseResources();
    EXPECT_EQ(freed, std::vector<DyBitmap*>{});
}
