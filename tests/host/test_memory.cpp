// The memory probe and the block pool on the simulated bus.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "mm/memory.h"
#include "mm/memory_internal.h"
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

// With no answer from the BIOS (the record is zero on the simulated
// machine), the probe sizes memory in whole megabytes that really exist.
TEST_F(MemoryTest, ProbeFindsTheMegabytesThatReallyExist)
{
    const struct {
        const char* board;
        uint32_t ram;
        uint32_t wrap;       // address lines wrap here (0: all wired)
        bool echoes;         // the empty bus echoes the last write
        uint32_t holeStart;  // no memory in [holeStart, holeEnd)
        uint32_t holeEnd;
        uint32_t mirrorStart; // [mirrorStart, mirrorStart + 4 MB) lands at 2 MB
        uint32_t found;
    } cases[] = {
        {"4 MB", 4 * MB, 0, false, 0, 0, 0, 4 * MB},
        {"6 MB, not a multiple of 4", 6 * MB, 0, false, 0, 0, 0, 6 * MB},
        {"3 MB", 3 * MB, 0, false, 0, 0, 0, 3 * MB},
        {"30 MB", 30 * MB, 0, false, 0, 0, 0, 30 * MB},
        {"memory ends inside a megabyte", 5 * MB + 0x80000, 0, false, 0, 0, 0, 5 * MB},
        {"16 MB whose lines wrap at 16 MB", 32 * MB, 16 * MB, false, 0, 0, 0, 16 * MB},
        {"8 MB whose lines wrap at 8 MB", 32 * MB, 8 * MB, false, 0, 0, 0, 8 * MB},
        {"an empty bus that echoes", 6 * MB, 0, true, 0, 0, 0, 6 * MB},
        {"the ISA hole at 15 MB", 32 * MB, 0, false, 15 * MB, 16 * MB, 0, 15 * MB},
        {"a bank decoded again at 4 MB", 32 * MB, 0, false, 0, 0, 4 * MB, 4 * MB},
    };
    for (const auto& c : cases) {
        sim::SetRamBytes(c.ram);
        sim::SetAddressWrap(c.wrap);
        sim::SetEmptyBusEchoes(c.echoes);
        sim::SetMemoryHole(c.holeStart, c.holeEnd);
        sim::SetMirror(c.mirrorStart, c.mirrorStart != 0 ? c.mirrorStart + 4 * MB : 0, 2 * MB);
        // The words a probe touches must come back as they were.
        std::memcpy(Physical(0), "zero", 4);
        std::memcpy(Physical(2 * MB), "keep", 4);
        std::memcpy(Physical(2 * MB - 4), "mine", 4);
        EXPECT_EQ(MmpCheckMemorySize(), 1u) << c.board;
        EXPECT_EQ(MemPoolInfo.memorySize, c.found) << c.board;
        EXPECT_EQ(std::memcmp(Physical(0), "zero", 4), 0) << c.board;
        EXPECT_EQ(std::memcmp(Physical(2 * MB), "keep", 4), 0) << c.board;
        EXPECT_EQ(std::memcmp(Physical(2 * MB - 4), "mine", 4), 0) << c.board;
    }
}

TEST_F(MemoryTest, ProbeStopsBelowThePciHole)
{
    sim::SetMemoryEverywhere(true);
    EXPECT_EQ(MmpCheckMemorySize(), 1u);
    EXPECT_EQ(MemPoolInfo.memorySize, 0xC0000000u);
}

TEST_F(MemoryTest, LessThanThreeMegabytesIsRefused)
{
    sim::SetRamBytes(2 * MB + 0x80000);
    KrnClearScreen();
    EXPECT_EQ(MmkInitializeMemoryManager(), 0u);
    EXPECT_EQ(sim::ScreenLines(), std::vector<std::string>{"MmpCheckMemorySize() returned an error."});
    EXPECT_EQ(MemPoolInfo.blockCount, 0u);
}

namespace {

// The BIOS's answers as the real-mode entry leaves them.
struct BiosAnswers {
    std::vector<MmBiosMemoryRange> e820;
    bool e801 = false;
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    bool extended = false;
    uint16_t extendedKb = 0;
};

void StoreBiosAnswers(const BiosAnswers& answers)
{
    MmBiosMemoryMap map = {};
    map.e820Count = static_cast<uint16_t>(answers.e820.size());
    for (size_t i = 0; i < answers.e820.size(); i++)
        map.ranges[i] = answers.e820[i];
    map.e801Valid = answers.e801;
    map.e801[0] = answers.ax;
    map.e801[1] = answers.bx;
    map.e801[2] = answers.cx;
    map.e801[3] = answers.dx;
    map.extendedValid = answers.extended;
    map.extendedKb = answers.extendedKb;
    std::memcpy(Physical(HAL_BIOS_MEMORY_MAP_ADDRESS), &map, sizeof map);
}

MmBiosMemoryRange Usable(uint64_t base, uint64_t length) { return {base, length, 1, 1}; }
MmBiosMemoryRange Reserved(uint64_t base, uint64_t length) { return {base, length, 2, 1}; }

// QEMU's map for 64 MB, as SeaBIOS gives it.
const std::vector<MmBiosMemoryRange> QEMU_64_MB = {
    Usable(0, 0x9FC00), Reserved(0x9FC00, 0x400), Reserved(0xF0000, 0x10000),
    Usable(0x100000, 0x3EE0000), Reserved(0x3FE0000, 0x20000), Reserved(0xFFFC0000, 0x40000),
};

} // namespace

TEST_F(MemoryTest, TheBiosMapGivesTheRunFromOneMegabyteWithoutAReservedByte)
{
    const struct {
        const char* map;
        BiosAnswers answers;
        uint32_t end;
    } cases[] = {
        {"QEMU's 64 MB", {QEMU_64_MB}, 0x3FE0000},
        {"records out of order and in pieces",
         {{Usable(0x800000, 0x800000), Usable(0, 0x9F000), Usable(0x100000, 0x700000)}}, 16 * MB},
        {"the ISA hole at 15 MB", {{Usable(0x100000, 14 * MB), Reserved(15 * MB, MB), Usable(16 * MB, 48 * MB)}},
         15 * MB},
        {"a gap at 15 MB", {{Usable(0x100000, 14 * MB), Usable(16 * MB, 48 * MB)}}, 15 * MB},
        {"a reserved range inside a usable one", {{Usable(0x100000, 63 * MB), Reserved(0x1800000, 0x1000)}},
         0x1800000},
        {"an end off the 4 KB grain", {{Usable(0x100000, 0x2F0A00)}}, 0x3F0000},
        {"a record to be ignored (attribute bit 0 clear)", {{Usable(0x100000, 7 * MB), {0x800000, 8 * MB, 1, 0}}},
         8 * MB},
        {"non-volatile memory is reserved", {{Usable(0x100000, 15 * MB), {0xC00000, MB, 1, 3}}}, 12 * MB},
        {"memory past 4 GB", {{Usable(0x100000, 0x1FFF00000ull)}}, 0xFFFFF000},
        {"a record that runs past 2^64", {{Usable(0x100000, ~0ull)}}, 0xFFFFF000},
        {"E801 in AX and BX, 15 MB then 48 MB", {{}, true, 0x3C00, 48 * 16, 0, 0}, 64 * MB},
        {"E801 in CX and DX", {{}, true, 0x1234, 0x55, 0x3C00, 16}, 17 * MB},
        {"E801 with the ISA hole (14 MB below 16 MB)", {{}, true, 0x3800, 48 * 16, 0, 0}, 15 * MB},
        {"E820 with nothing above 1 MB, then E801", {{Usable(0, 0x9F000)}, true, 0x1C00, 0, 0, 0}, 8 * MB},
        {"88h", {{}, false, 0, 0, 0, 0, true, 0x1C00}, 8 * MB},
        {"88h at its limit", {{}, false, 0, 0, 0, 0, true, 0xFFFF}, 0x40FF000},
        {"E820 reserving from 1 MB: trusted, not E801", {{Reserved(0x100000, MB), Usable(2 * MB, 14 * MB)}, true,
                                                          0x3C00, 0, 0, 0}, MB},
        {"E801 without extended memory", {{}, true, 0, 0, 0, 0}, MB},
        {"E820 of low memory alone, nothing else", {{Usable(0, 0x9F000)}}, MB},
        {"no answer", {}, 0},
    };
    for (const auto& c : cases) {
        StoreBiosAnswers(c.answers);
        const auto* map = reinterpret_cast<const MmBiosMemoryMap*>(Physical(HAL_BIOS_MEMORY_MAP_ADDRESS));
        EXPECT_EQ(MmpBiosMemoryEnd(map), c.end) << c.map;
    }
}

TEST_F(MemoryTest, TheSizeComesFromTheBiosMapAndNotFromTheBus)
{
    // The bus has 32 MB, but the BIOS reserves from 15 MB: the pool never
    // reaches the reserved range.
    StoreBiosAnswers({{Usable(0x100000, 14 * MB), Reserved(15 * MB, MB), Usable(16 * MB, 16 * MB)}});
    ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
    EXPECT_EQ(MemPoolInfo.memorySize, 15 * MB);
    EXPECT_LE(Offset(MemPoolInfo.firstBlock + MemPoolInfo.blockCount * MM_BLOCK_BYTES), 15 * MB);

    // A BIOS map that leaves too little is refused with the same message.
    StoreBiosAnswers({{Usable(0x100000, 0x1E0000)}});
    KrnClearScreen();
    EXPECT_EQ(MmkInitializeMemoryManager(), 0u);
    EXPECT_EQ(sim::ScreenLines(), std::vector<std::string>{"MmpCheckMemorySize() returned an error."});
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
