// The memory probe and the block pool.
//
// Every read or change of MemPoolInfo and of the descriptors happens in a
// critical section, so threads may allocate and free at any time.
#include "mm/memory.h"

#include "boot/machine.h"
#include "boot/sections.h"
#include "boot/steps.h"

namespace {

constexpr uint32_t PROBE_STEP = 0x400000;
// Above this lie the PCI devices, whose memory may read back a pattern too.
constexpr uint32_t PROBE_LIMIT = 0xC0000000;
constexpr uint32_t PROBE_PATTERN = 0x11223344;
constexpr uint32_t MINIMUM_MEMORY = 0x300000;

bool MmpPatternSticks(uint32_t address)
{
    const uint32_t saved = HalReadPhysicalDword(address);
    HalWritePhysicalDword(address, PROBE_PATTERN);
    if (HalReadPhysicalDword(address) != PROBE_PATTERN)
        return false;
    HalWritePhysicalDword(address, saved);
    return true;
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
    uint32_t probe = 0;
    do {
        probe += PROBE_STEP;
    } while (probe < PROBE_LIMIT && MmpPatternSticks(probe));

    // The pool takes everything up to the step that failed, so memory must
    // really reach it: when the machine ends inside the last step (less
    // than 4 MB, or 6 MB, say), that step is not counted. A machine with
    // less than 4 MB is then refused.
    if (!MmpPatternSticks(probe - 4))
        probe -= PROBE_STEP;

    HalCriticalSection guard;
    MemPoolInfo.memorySize = probe;
    return MemPoolInfo.memorySize >= MINIMUM_MEMORY ? 1 : 0;
}
// [/book:pool-probe]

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
