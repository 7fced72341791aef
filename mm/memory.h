// The memory manager: the memory size (from the BIOS's map, or a probe)
// and the pool of 512-byte blocks from 2 MB up, the kernel's only dynamic
// memory.
#pragma once

#include <stdint.h>

#include "boot/memory_map.h"

constexpr uint32_t MM_BLOCK_BYTES = 512;

// One descriptor per data block, in block order.
struct MemPoolBlk {
    uint32_t used;      // 1 while the block belongs to an allocated run
    uint32_t runLength; // in a run's first descriptor: its length in blocks; else 0
    MemPoolBlk* next;   // the next descriptor of the table; null in the last
};
static_assert(sizeof(MemPoolBlk) == 12, "block descriptors are 12 bytes");

struct MemPoolInfoRecord {
    uint32_t blockCount;
    uint32_t usedBlocks;
    uint32_t freeBlocks; // usedBlocks + freeBlocks = blockCount at all times
    MemPoolBlk* blkTable;
    uint8_t* firstBlock;
    uint32_t memorySize;
};
static_assert(sizeof(MemPoolInfoRecord) == 24, "six 32-bit fields");

extern MemPoolInfoRecord MemPoolInfo;

uint32_t MmkInitializeMemoryManager();
[[nodiscard]] void* MmkAllocateMemory(uint32_t size);
void MmkFreeMemory(void* address);
