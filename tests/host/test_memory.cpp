// The memory probe and the block pool on the simulated bus.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "mm/memory.h"
#include "tests/host/sim/sim_test.h"

namespace {

constexpr uint32_t MB = 0x100000;

uint8_t* Physical(uint32_t address) { return sim::Memory() + address; }

uint32_t Offset(const void* address)
{
    return static_cast<uint32_t>(static_cast<const uint8_t*>(address) - sim::Memory());
}

class MemoryTest : public SimTest {
protected:
    // A pool on a machine of the given size, its table area dirty first so
    // that the build must set every descriptor.
    void BuildPool(uint32_t ramBytes)
    {
        sim::SetRamBytes(ramBytes);
        std::memset(Physical(MM_POOL_START), 0x5A, 0x40000);
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
    }

    static void ExpectCountersAdd()
    {
        EXPECT_EQ(MemPoolInfo.usedBlocks + MemPoolInfo.freeBlocks, MemPoolInfo.blockCount);
    }

    static uint8_t* Block(uint32_t index) { return MemPoolInfo.firstBlock + index * MM_BLOCK_BYTES; }
};

} // namespace

TEST_F(MemoryTest, ProbeFindsTheSizeInWholeStepsThatReallyExist)
{
    const struct {
        uint32_t ram;
        uint32_t found;
    } cases[] = {{4 * MB, 4 * MB}, {16 * MB, 16 * MB}, {32 * MB, 32 * MB}, {6 * MB, 4 * MB}, {30 * MB, 28 * MB}};
    for (const auto& c : cases) {
        sim::SetRamBytes(c.ram);
        // The words a probe touches must come back as they were.
        std::memcpy(Physical(4 * MB), "keep", 4);
        std::memcpy(Physical(4 * MB - 4), "mine", 4);
        EXPECT_EQ(MmpCheckMemorySize(), 1u) << c.ram;
        EXPECT_EQ(MemPoolInfo.memorySize, c.found) << c.ram;
        EXPECT_EQ(std::memcmp(Physical(4 * MB), "keep", 4), 0);
        EXPECT_EQ(std::memcmp(Physical(4 * MB - 4), "mine", 4), 0);
    }
}

TEST_F(MemoryTest, ProbeStopsBelowThePciHole)
{
    sim::SetMemoryEverywhere(true);
    EXPECT_EQ(MmpCheckMemorySize(), 1u);
    EXPECT_EQ(MemPoolInfo.memorySize, 0xC0000000u);
}

TEST_F(MemoryTest, LessThanFourMegabytesIsRefused)
{
    sim::SetRamBytes(3 * MB);
    KrnClearScreen();
    EXPECT_EQ(MmkInitializeMemoryManager(), 0u);
    EXPECT_EQ(sim::ScreenLines(), std::vector<std::string>{"MmpCheckMemorySize() returned an error."});
    EXPECT_EQ(MemPoolInfo.blockCount, 0u);
}

TEST_F(MemoryTest, FourMegabyteGeometry)
{
    BuildPool(4 * MB);
    // 4096 blocks; a first table estimate of 96 leaves 4000, whose table
    // takes 94 blocks: two blocks at the top stay unused.
    EXPECT_EQ(MemPoolInfo.blockCount, 4000u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
    EXPECT_EQ(MemPoolInfo.freeBlocks, 4000u);
    EXPECT_EQ(Offset(MemPoolInfo.blkTable), MM_POOL_START);
    EXPECT_EQ(Offset(MemPoolInfo.firstBlock), MM_POOL_START + 94 * 512);
    EXPECT_EQ(MemPoolInfo.memorySize, 4 * MB);
    EXPECT_EQ(4 * MB - Offset(Block(4000)), 2 * 512u);

    for (uint32_t i = 0; i < MemPoolInfo.blockCount; i++) {
        const MemPoolBlk& descriptor = MemPoolInfo.blkTable[i];
        ASSERT_EQ(descriptor.used, 0u) << i;
        ASSERT_EQ(descriptor.runLength, 0u) << i;
        ASSERT_EQ(descriptor.next, i + 1 < 4000 ? &MemPoolInfo.blkTable[i + 1] : nullptr) << i;
    }
}

TEST_F(MemoryTest, SixteenMegabyteGeometry)
{
    BuildPool(16 * MB);
    // 28672 blocks, first estimate 672, count 28000, table 657 blocks.
    EXPECT_EQ(MemPoolInfo.blockCount, 28000u);
    EXPECT_EQ(Offset(MemPoolInfo.firstBlock), MM_POOL_START + 657 * 512);
}

TEST(BytesToBlocks, WholeBlocksRoundedUp)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {1, 1}, {24, 1}, {144, 1}, {511, 1}, {512, 1}, {513, 2}, {1024, 2}, {65536, 128}, {0xFFFFFFFF, 0x800000},
    };
    for (const auto& [bytes, blocks] : cases)
        EXPECT_EQ(MmpBytesToBlocks(bytes), blocks) << bytes;
}

TEST_F(MemoryTest, SizeZeroGivesNullAndChangesNothing)
{
    BuildPool(4 * MB);
    EXPECT_EQ(MmkAllocateMemory(0), nullptr);
    EXPECT_EQ(MemPoolInfo.freeBlocks, 4000u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
}

TEST_F(MemoryTest, TheLastBlockIsNeverHandedOut)
{
    BuildPool(4 * MB);
    EXPECT_EQ(MmkAllocateMemory(4000 * 512), nullptr);
    EXPECT_EQ(MemPoolInfo.freeBlocks, 4000u);

    void* all = MmkAllocateMemory(3999 * 512);
    EXPECT_EQ(all, MemPoolInfo.firstBlock);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 3999u);
    EXPECT_EQ(MemPoolInfo.freeBlocks, 1u);
    EXPECT_EQ(MmkAllocateMemory(1), nullptr);
    EXPECT_EQ(MemPoolInfo.blkTable[0].runLength, 3999u);
    EXPECT_EQ(MemPoolInfo.blkTable[3998].used, 1u);
    EXPECT_EQ(MemPoolInfo.blkTable[3999].used, 0u);
}

TEST_F(MemoryTest, FirstFitStepsOverRuns)
{
    BuildPool(4 * MB);
    uint8_t* a = static_cast<uint8_t*>(MmkAllocateMemory(1));
    uint8_t* b = static_cast<uint8_t*>(MmkAllocateMemory(512));
    EXPECT_EQ(a, Block(0));
    EXPECT_EQ(b, Block(1));
    MmkFreeMemory(a);
    EXPECT_EQ(MmkAllocateMemory(513), Block(2)); // two blocks do not fit in A's hole
    EXPECT_EQ(MmkAllocateMemory(100), Block(0)); // one does
    EXPECT_EQ(MmkAllocateMemory(65536), Block(4));
    EXPECT_EQ(MemPoolInfo.usedBlocks, 1u + 1 + 2 + 128);
    ExpectCountersAdd();
}

TEST_F(MemoryTest, FreeingTakesTheRunOfTheFirstBlockOnly)
{
    BuildPool(4 * MB);
    uint8_t* run = static_cast<uint8_t*>(MmkAllocateMemory(3 * 512));
    ASSERT_EQ(run, Block(0));

    MmkFreeMemory(run + 512 + 17); // inside the second block: nothing
    EXPECT_EQ(MemPoolInfo.usedBlocks, 3u);

    MmkFreeMemory(run + 300); // inside the first block: the whole run
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
    EXPECT_EQ(MemPoolInfo.freeBlocks, 4000u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(MemPoolInfo.blkTable[i].used, 0u);
        EXPECT_EQ(MemPoolInfo.blkTable[i].runLength, 0u);
    }

    MmkFreeMemory(run); // twice: the counters move once
    EXPECT_EQ(MemPoolInfo.freeBlocks, 4000u);
    MmkFreeMemory(nullptr);
    EXPECT_EQ(MemPoolInfo.freeBlocks, 4000u);
}

TEST_F(MemoryTest, AddressesOutsideTheDataAreaAreIgnored)
{
    BuildPool(4 * MB);
    // The run right at the end of the table: a wild address before the
    // first block would map onto a descriptor before the table.
    ASSERT_EQ(MmkAllocateMemory(512), Block(0));
    ASSERT_EQ(MmkAllocateMemory(512), Block(1));
    MmkFreeMemory(MemPoolInfo.firstBlock - 1);
    MmkFreeMemory(Physical(0x100000));
    MmkFreeMemory(Block(4000));
    MmkFreeMemory(Block(4000) + 4096);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 2u);
    EXPECT_EQ(MemPoolInfo.blkTable[0].runLength, 1u);
    EXPECT_EQ(MemPoolInfo.blkTable[1].runLength, 1u);
}

TEST_F(MemoryTest, CriticalSectionsRestoreTheInterruptFlag)
{
    BuildPool(4 * MB);
    sim::SetInterruptsEnabled(true);
    void* block = MmkAllocateMemory(10);
    EXPECT_TRUE(sim::InterruptsEnabled());
    MmkFreeMemory(block);
    EXPECT_TRUE(sim::InterruptsEnabled());
}

TEST_F(MemoryTest, RandomSequenceMatchesAFirstFitModel)
{
    BuildPool(4 * MB);
    const uint32_t blocks = MemPoolInfo.blockCount;
    std::vector<int> owner(blocks, -1); // the model: which allocation holds each block
    std::vector<std::pair<uint8_t*, uint32_t>> live;
    std::mt19937 random(20031);

    auto modelFirstFit = [&](uint32_t needed) -> int64_t {
        uint32_t freeCount = 0;
        for (int o : owner)
            freeCount += o < 0;
        if (freeCount < needed)
            return -1;
        // The last block is never part of a run.
        for (uint32_t start = 0; start + needed <= blocks - 1; start++) {
            uint32_t n = 0;
            while (n < needed && owner[start + n] < 0)
                n++;
            if (n == needed)
                return start;
            start += n;
        }
        return -1;
    };

    for (int step = 0; step < 5000; step++) {
        if (live.empty() || random() % 3 != 0) {
            const uint32_t size = 1 + random() % (random() % 8 == 0 ? 200 * 512 : 12 * 512);
            const uint32_t needed = MmpBytesToBlocks(size);
            const int64_t expected = modelFirstFit(needed);
            uint8_t* got = static_cast<uint8_t*>(MmkAllocateMemory(size));
            if (expected < 0) {
                ASSERT_EQ(got, nullptr) << "step " << step;
            } else {
                ASSERT_EQ(got, Block(static_cast<uint32_t>(expected))) << "step " << step;
                for (uint32_t i = 0; i < needed; i++)
                    owner[expected + i] = step;
                live.push_back({got, needed});
            }
        } else {
            const size_t pick = random() % live.size();
            auto [address, needed] = live[pick];
            live.erase(live.begin() + pick);
            MmkFreeMemory(address + random() % MM_BLOCK_BYTES);
            const uint32_t first = (address - MemPoolInfo.firstBlock) / MM_BLOCK_BYTES;
            for (uint32_t i = 0; i < needed; i++)
                owner[first + i] = -1;
        }
        ASSERT_EQ(MemPoolInfo.usedBlocks + MemPoolInfo.freeBlocks, blocks) << "step " << step;
        uint32_t used = 0;
        for (int o : owner)
            used += o >= 0;
        ASSERT_EQ(MemPoolInfo.usedBlocks, used) << "step " << step;
    }
    for (uint32_t i = 0; i < blocks; i++)
        ASSERT_EQ(MemPoolInfo.blkTable[i].used, owner[i] >= 0 ? 1u : 0u) << "block " << i;
}
