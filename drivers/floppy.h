// The floppy disk driver: drive A, 1.44 MB. Threads queue requests with
// FddReadSectors or FddWriteSectors and wait; one service thread performs them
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

// What a write did. Only FDD_WRITE_DONE says that every sector is on the
// disk; after FDD_WRITE_FAILED some of them may be.
constexpr uint32_t FDD_WRITE_FAILED = 0;       // refused (the queue was full, the request leaves the disk), or the drive failed five times
constexpr uint32_t FDD_WRITE_DONE = 1;
constexpr uint32_t FDD_WRITE_PROTECTED = 2;    // the disk's tab is open: nothing written, not tried again
constexpr uint32_t FDD_WRITE_DISK_CHANGED = 3; // not the disk the requester knew, or none: nothing written
// Writes count sectors from buffer, from lba on (across track sides and
// cylinders). diskChanges is the FddDiskChanges value the requester read
// along with what it knows of the disk: when the disk-change line has been
// found set since, the disk may be another one and nothing is written.
[[nodiscard]] uint32_t FddWriteSectors(uint16_t lba, uint8_t count, const void* buffer, uint32_t diskChanges);
