// The memory manager's own routines and the BIOS's record they read: for
// the memory manager's sources and the tests.
#pragma once

#include <stdint.h>

#include "mm/memory.h"

// What the BIOS said about memory: the record the real-mode entry fills
// at HAL_BIOS_MEMORY_MAP_ADDRESS (its layout: boot/memory_map.h).
struct MmBiosMemoryRange {
    uint64_t base;
    uint64_t length;
    uint32_t type;       // 1: memory the system may use; anything else is reserved
    uint32_t attributes; // bit 0 clear: ignore the record; bit 1: non-volatile
} __attribute__((packed));
static_assert(sizeof(MmBiosMemoryRange) == HAL_BIOS_MEMORY_RECORD_BYTES, "E820 records of 24 bytes");

struct MmBiosMemoryMap {
    uint16_t e820Count;
    uint16_t e801Valid;
    uint16_t e801[4]; // AX, BX, CX, DX
    uint16_t extendedValid;
    uint16_t extendedKb;
    MmBiosMemoryRange ranges[HAL_BIOS_MEMORY_MAX_RECORDS];
} __attribute__((packed));
static_assert(sizeof(MmBiosMemoryMap) == HAL_BIOS_MEMORY_MAP_BYTES, "the record as boot/memory_map.h lays it out");
static_assert(__builtin_offsetof(MmBiosMemoryMap, e801Valid) == HAL_BIOS_MEMORY_E801_VALID);
static_assert(__builtin_offsetof(MmBiosMemoryMap, e801) == HAL_BIOS_MEMORY_E801_AX);
static_assert(__builtin_offsetof(MmBiosMemoryMap, extendedValid) == HAL_BIOS_MEMORY_EXTENDED_VALID);
static_assert(__builtin_offsetof(MmBiosMemoryMap, extendedKb) == HAL_BIOS_MEMORY_EXTENDED_KB);
static_assert(__builtin_offsetof(MmBiosMemoryMap, ranges) == HAL_BIOS_MEMORY_RECORDS);

uint32_t MmpCheckMemorySize();
// The end of the memory that runs, without a gap or a reserved byte, from
// the program area (1 MB) up, as the BIOS's answers give it (0: they give
// none), and as the probe finds it when the BIOS said nothing.
uint32_t MmpBiosMemoryEnd(const MmBiosMemoryMap* map);
uint32_t MmpProbeMemoryEnd();
uint32_t MmpCreateMemPoolBlk();
uint32_t MmpBytesToBlocks(uint32_t bytes);
void* MmpBlkToAddress(const MemPoolBlk* descriptor);
MemPoolBlk* MmpAddressToBlk(const void* address);
