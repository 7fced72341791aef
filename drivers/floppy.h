// The floppy disk driver: read-only, drive A, 1.44 MB. Threads queue
// requests with FddReadSectors and wait; one service thread performs them
// in order through the 765 controller and DMA channel 2. The service thread
// keeps what a real drive needs between requests: the motor turning, the
// head's cylinder, the last track side read (a cache) and the disk-change
// line's news.
#pragma once

#include <stdint.h>

#include "boot/disk_geometry.h"

constexpr uint32_t FDD_SECTOR_BYTES = DISK_SECTOR_BYTES;
constexpr uint32_t FDD_SECTORS_PER_TRACK = DISK_SECTORS_PER_TRACK;
constexpr uint32_t FDD_HEADS = DISK_HEADS;
constexpr uint32_t FDD_CYLINDERS = DISK_CYLINDERS;
constexpr uint32_t FDD_TOTAL_SECTORS = DISK_TOTAL_SECTORS;

// How many times the disk-change line has been found set: a disk taken
// out, put in or swapped. Written by the service thread only; a requester
// reads it after its request to know whether the disk is the one it knew.
extern uint32_t FddDiskChanges;

uint32_t FddInitializeDriver();
// 1: the sectors were read into buffer; 0: nothing was read (the queue was
// full, the request leaves the disk or its track side, there is no disk, or
// the drive failed five times).
[[nodiscard]] uint32_t FddReadSectors(uint16_t lba, uint8_t count, void* buffer);
// True when a disk is in the drive; FddDiskChanges then says whether it is
// still the one of the last request. Nothing is read.
bool FddCheckDisk();
