// The FAT12 reader's own buffers and steps, for its sources and the tests.
#pragma once

#include "fs/fat12.h"

extern uint8_t FspFatBuffer[FS_FAT_BYTES];
extern uint8_t FspRootDirectory[FS_ROOT_BYTES];

[[nodiscard]] uint32_t FspLoadFAT();
[[nodiscard]] uint32_t FspLoadDirEntry();

uint32_t FspMatchFileName(FsDirEntryInfo* info, void* file);
uint16_t FspGetNextCluster(uint16_t cluster);
