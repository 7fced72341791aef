// The memory probe and the block pool.
//
// Every read or change of MemPoolInfo and of the descriptors happens in a
// critical section, so threads may allocate and free at any time.
#include "mm/memory.h"
#include "mm/memory_internal.h"

#include "boot/machine.h"
#include "boot/sections.h"
#include "boot/steps.h"

namespace {

constexpr uint32_t MB = 0x100000;
constexpr uint32_t MINIMUM_MEMORY = 0x300000;
// The pool's end is kept on a 4 KB boundary, inside what the BIOS gave.
constexpr uint32_t MEMORY_GRAIN = 0x1000;
constexpr uint64_t FOUR_GB = 0x100000000ull;
constexpr uint32_t E820_USABLE = 1;
constexpr uint32_t E820_VALID = 0x01;
constexpr uint32_t E820_NON_VOLATILE = 0x02;
// E801's first count ends at 16 MB: 15 MB from 1 MB up, in KB.
constexpr uint32_t E801_FULL_LOW_KB = 0x3C00;

// The fallback probe: steps of 1 MB from the program area up, below the
// PCI devices, whose memory may read back a pattern too.
constexpr uint32_t PROBE_STEP = MB;
constexpr uint32_t PROBE_LIMIT = 0xC0000000;
constexpr uint32_t PROBE_PATTERN = 0x11223344;

uint64_t MmpRangeEnd(const MmBiosMemoryRange& range)
{
    // A record that runs past 2^64 is nonsense; it ends at the top.
    return range.length > ~range.base ? ~0ull : range.base + range.length;
}

// The records kept, never more than the record holds.
uint32_t MmpE820Count(const MmBiosMemoryMap* map)
{
    return map->e820Count < HAL_BIOS_MEMORY_MAX_RECORDS ? map->e820Count : HAL_BIOS_MEMORY_MAX_RECORDS;
}

// Usable memory runs from the program area up through records that touch
// or overlap, in whatever order the BIOS gave them; the first reserved
// byte inside that run ends it.
uint64_t MmpE820End(const MmBiosMemoryMap* map)
{
    const uint32_t count = MmpE820Count(map);
    uint64_t end = HAL_PROGRAM_AREA_ADDRESS;
    for (bool grew = true; grew;) {
        grew = false;
        for (uint32_t i = 0; i < count; i++) {
            const MmBiosMemoryRange& range = map->ranges[i];
            const bool usable = range.type == E820_USABLE && (range.attributes & E820_VALID) &&
                                !(range.attributes & E820_NON_VOLATILE);
            if (usable && range.base <= end && MmpRangeEnd(range) > end) {
                end = MmpRangeEnd(range);
                grew = true;
            }
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        const MmBiosMemoryRange& range = map->ranges[i];
        const bool reserved = (range.attributes & E820_VALID) && range.length != 0 &&
                              (range.type != E820_USABLE || (range.attributes & E820_NON_VOLATILE));
        if (reserved && range.base < end && MmpRangeEnd(range) > HAL_PROGRAM_AREA_ADDRESS)
            end = range.base > HAL_PROGRAM_AREA_ADDRESS ? range.base : HAL_PROGRAM_AREA_ADDRESS;
    }
    return end;
}

bool MmpE820SpeaksAboveOneMegabyte(const MmBiosMemoryMap* map)
{
    for (uint32_t i = 0; i < MmpE820Count(map); i++) {
        const MmBiosMemoryRange& range = map->ranges[i];
        if ((range.attributes & E820_VALID) && range.length != 0 && MmpRangeEnd(range) > HAL_PROGRAM_AREA_ADDRESS)
            return true;
    }
    return false;
}

uint64_t MmpE801End(const MmBiosMemoryMap* map)
{
    // Some BIOSes answer in AX and BX, some in CX and DX.
    const bool inCxDx = map->e801[2] != 0 || map->e801[3] != 0;
    uint32_t lowKb = inCxDx ? map->e801[2] : map->e801[0];
    const uint32_t highBlocks = inCxDx ? map->e801[3] : map->e801[1];
    if (lowKb > E801_FULL_LOW_KB)
        lowKb = E801_FULL_LOW_KB;
    // Memory above 16 MB continues the run only when nothing is missing
    // below it (a board with the ISA hole at 15 MB reports 14 MB).
    if (lowKb < E801_FULL_LOW_KB)
        return HAL_PROGRAM_AREA_ADDRESS + lowKb * 1024ull;
    return 16ull * MB + highBlocks * 0x10000ull;
}

// Writes a value, then another value elsewhere (address 0), and reads the
// first back: an empty bus that echoes the last value written gives the
// second, and an address that wraps onto 0 holds the second too.
bool MmpDwordHolds(uint32_t address, uint32_t value)
{
    HalWritePhysicalDword(address, value);
    HalWritePhysicalDword(0, ~value);
    return HalReadPhysicalDword(address) == value;
}

// Whether a whole step of memory answers at step: its first doubleword
// keeps a value that no earlier step shows (so it aliases none of them),
// and its last doubleword keeps one too. Both come back as they were.
bool MmpStepIsMemory(uint32_t step)
{
    const uint32_t mark = PROBE_PATTERN ^ step;
    const uint32_t saved = HalReadPhysicalDword(step);
    bool memory = MmpDwordHolds(step, mark);
    for (uint32_t earlier = HAL_PROGRAM_AREA_ADDRESS; memory && earlier < step; earlier += PROBE_STEP)
        memory = HalReadPhysicalDword(earlier) != mark;
    HalWritePhysicalDword(step, saved);
    if (!memory)
        return false;
    const uint32_t last = step + PROBE_STEP - 4;
    const uint32_t savedLast = HalReadPhysicalDword(last);
    memory = MmpDwordHolds(last, ~mark);
    HalWritePhysicalDword(last, savedLast);
    return memory;
}

const KrnStartupStep MmpStartupSteps[] = {
    {MmpCheckMemorySize, "MmpCheckMemorySize() returned an error.\r\n"},
    {MmpCreateMemPoolBlk, "MmpCreateMemPoolBlk() returned an error.\r\n"},
    {nullptr, nullptr},
};

} // namespace

KRN_IN_DATA MemPoolInfoRecord MemPoolInfo = {};

uint32_t MmkInitializeMemoryManager()
{
    return KrnRunSteps(MmpStartupSteps);
}

// [book:pool-probe]
uint32_t MmpCheckMemorySize()
{
    uint32_t end = MmpBiosMemoryEnd(reinterpret_cast<const MmBiosMemoryMap*>(
        HalPhysicalPointer(HAL_BIOS_MEMORY_MAP_ADDRESS)));
    if (end == 0)
        end = MmpProbeMemoryEnd();

    HalCriticalSection guard;
    MemPoolInfo.memorySize = end;
    return MemPoolInfo.memorySize >= MINIMUM_MEMORY ? 1 : 0;
}
// [/book:pool-probe]

uint32_t MmpBiosMemoryEnd(const MmBiosMemoryMap* map)
{
    // E820 knows the reserved ranges, the older two only sizes: an E820
    // map that says anything about memory above the program area is
    // trusted, whatever it says; only a map of low memory alone gives way.
    uint64_t end = HAL_PROGRAM_AREA_ADDRESS;
    if (MmpE820SpeaksAboveOneMegabyte(map))
        end = MmpE820End(map);
    else if (map->e801Valid)
        end = MmpE801End(map);
    else if (map->extendedValid)
        end = HAL_PROGRAM_AREA_ADDRESS + map->extendedKb * 1024ull;
    else if (map->e820Count == 0)
        return 0; // no answer at all: the probe decides
    // A 32-bit size: memory at 4 GB and above is out of reach.
    if (end >= FOUR_GB)
        end = FOUR_GB - MEMORY_GRAIN;
    return static_cast<uint32_t>(end) & ~(MEMORY_GRAIN - 1);
}

uint32_t MmpProbeMemoryEnd()
{
    const uint32_t savedZero = HalReadPhysicalDword(0);
    uint32_t end = HAL_PROGRAM_AREA_ADDRESS;
    while (end < PROBE_LIMIT && MmpStepIsMemory(end))
        end += PROBE_STEP;
    HalWritePhysicalDword(0, savedZero);
    return end;
}

uint32_t MmpCreateMemPoolBlk()
{
    uint32_t memorySize;
    {
        HalCriticalSection guard;
        memorySize = MemPoolInfo.memorySize;
    }
    const uint32_t totalBlocks = MmpBytesToBlocks(memorySize - MM_POOL_START);
    const uint32_t firstEstimate = MmpBytesToBlocks(totalBlocks * sizeof(MemPoolBlk));
    const uint32_t blockCount = totalBlocks - firstEstimate;
    // Recomputed for the smaller count; what it saves stays unused at the top.
    const uint32_t tableBlocks = MmpBytesToBlocks(blockCount * sizeof(MemPoolBlk));

    HalCriticalSection guard;
    MemPoolInfo.blockCount = blockCount;
    MemPoolInfo.usedBlocks = 0;
    MemPoolInfo.freeBlocks = blockCount;
    MemPoolInfo.blkTable = reinterpret_cast<MemPoolBlk*>(HalPhysicalPointer(MM_POOL_START));
    MemPoolInfo.firstBlock = HalPhysicalPointer(MM_POOL_START + tableBlocks * MM_BLOCK_BYTES);
    MemPoolBlk* const table = MemPoolInfo.blkTable;
    for (uint32_t i = 0; i < blockCount; i++) {
        table[i].used = 0;
        table[i].runLength = 0;
        table[i].next = i + 1 < blockCount ? &table[i + 1] : nullptr;
    }
    return 1;
}

void* MmkAllocateMemory(uint32_t size)
{
    if (size == 0)
        return nullptr;
    const uint32_t needed = MmpBytesToBlocks(size);

    HalCriticalSection guard;
    if (MemPoolInfo.freeBlocks < needed)
        return nullptr;
    // [book:pool-first-fit]
    MemPoolBlk* start = MemPoolInfo.blkTable;
    MemPoolBlk* current = start;
    uint32_t count = 0;
    while (count < needed) {
        // Tested before the descriptor's own state: the last block of the
        // pool is never handed out.
        if (current->next == nullptr)
            return nullptr;
        if (current->used == 1) {
            current += current->runLength;
            start = current;
            count = 0;
        } else {
            count++;
            current = current->next;
        }
    }
    MemPoolBlk* mark = start;
    for (uint32_t i = 0; i < needed; i++, mark = mark->next)
        mark->used = 1;
    start->runLength = needed;
    MemPoolInfo.freeBlocks -= needed;
    MemPoolInfo.usedBlocks += needed;
    return MmpBlkToAddress(start);
    // [/book:pool-first-fit]
}

void MmkFreeMemory(void* address)
{
    if (address == nullptr)
        return;
    uint8_t* const byte = static_cast<uint8_t*>(address);
    {
        // Addresses outside the data area have no descriptor: ignored.
        HalCriticalSection guard;
        if (byte < MemPoolInfo.firstBlock ||
            byte >= MemPoolInfo.firstBlock + MemPoolInfo.blockCount * MM_BLOCK_BYTES)
            return;
    }
    MemPoolBlk* descriptor = MmpAddressToBlk(address);

    HalCriticalSection guard;
    if (descriptor->used != 1)
        return;
    const uint32_t length = descriptor->runLength;
    for (uint32_t i = 0; i < length; i++, descriptor = descriptor->next) {
        descriptor->used = 0;
        descriptor->runLength = 0;
    }
    MemPoolInfo.freeBlocks += length;
    MemPoolInfo.usedBlocks -= length;
}

uint32_t MmpBytesToBlocks(uint32_t bytes)
{
    return bytes / MM_BLOCK_BYTES + (bytes % MM_BLOCK_BYTES != 0 ? 1 : 0);
}

void* MmpBlkToAddress(const MemPoolBlk* descriptor)
{
    HalCriticalSection guard;
    return MemPoolInfo.firstBlock + (descriptor - MemPoolInfo.blkTable) * MM_BLOCK_BYTES;
}

MemPoolBlk* MmpAddressToBlk(const void* address)
{
    HalCriticalSection guard;
    // Signed, truncating toward zero.
    const int32_t offset = static_cast<int32_t>(static_cast<const uint8_t*>(address) - MemPoolInfo.firstBlock);
    return MemPoolInfo.blkTable + offset / static_cast<int32_t>(MM_BLOCK_BYTES);
}
