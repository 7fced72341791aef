// The floppy disk driver: read-only, drive A, 1.44 MB. Threads queue
// requests with FddReadSectors and wait; one service thread performs them
// in order through the 765 controller and DMA channel 2. The service thread
// keeps what a real drive needs between requests: the motor turning, the
// head's cylinder, the last track side read (a cache) and the disk-change
// line's news.
#pragma once

#include <stdint.h>

#include "boot/disk_geometry.h"
#include "boot/queue.h"
#include "ps/process.h"

constexpr uint32_t FDD_SECTOR_BYTES = DISK_SECTOR_BYTES;
constexpr uint32_t FDD_SECTORS_PER_TRACK = DISK_SECTORS_PER_TRACK;
constexpr uint32_t FDD_HEADS = DISK_HEADS;
constexpr uint32_t FDD_CYLINDERS = DISK_CYLINDERS;
constexpr uint32_t FDD_TOTAL_SECTORS = DISK_TOTAL_SECTORS;

constexpr uint32_t FDD_OPERATION_READ = 0;
constexpr uint32_t FDD_OPERATION_WRITE = 1; // refused: nothing is ever written
// Only the disk-change line is looked at: is a disk there, and which.
constexpr uint32_t FDD_OPERATION_CHECK = 2;

// One request. After the fields of the request itself comes where the
// service thread stores the transfer's result for the waiting requester.
struct FddRequest {
    uint32_t operation;
    uint16_t lba;
    uint8_t count;
    uint32_t buffer;
    PsThread* requester;
    uint32_t* result;
} __attribute__((packed));

using FddRequestQueue = KrnBoundedQueue<FddRequest, 32>;

// What the service thread knows of the drive between requests.
struct FddDriveState {
    uint32_t motorOn;        // the motor bit of the digital output register
    uint32_t motorOnTick;    // when it went on; up to speed 500 ms later
    uint32_t lastUseTick;    // the end of the last request: the motor stops 2 s after
    uint32_t controllerReady; // out of reset, its statuses taken, SPECIFY sent
    uint32_t calibrated;     // the head's cylinder is known
    uint32_t cylinder;
    uint32_t headMoved;      // a step since the last read: settle first
    uint32_t headMovedTick;
    uint32_t headMovedCounter; // the timer's counter then
    // The track side in the DMA buffer: sectors cacheFirst to 18 of
    // cacheCylinder and cacheHead, when cacheValid.
    uint32_t cacheValid;
    uint8_t cacheCylinder;
    uint8_t cacheHead;
    uint8_t cacheFirst;
};

// The drive commands sent since start-up, for the benchmarks.
struct FddDriveCounts {
    uint32_t recalibrations;
    uint32_t seeks;
    uint32_t reads;
};

extern FddRequestQueue FddpRequestQueue;
// Requests the service thread has performed since start-up, successful or
// not, served from the cache or the drive (wraps at 2^32).
extern uint32_t FddpRequestCount;
extern FddDriveCounts FddpDriveCounts;
extern FddDriveState FddpDrive;
// How many times the disk-change line has been found set: a disk taken
// out, put in or swapped. Written by the service thread only; a requester
// reads it after its request to know whether the disk is the one it knew.
extern uint32_t FddDiskChanges;

uint32_t FddInitializeDriver();
// 1: the sectors were read into buffer; 0: nothing was read (the queue was
// full, the request leaves the disk or its track side, there is no disk, or
// the drive failed five times).
uint32_t FddReadSectors(uint16_t lba, uint8_t count, void* buffer);
// 1 when a disk is in the drive; FddDiskChanges then says whether it is
// still the one of the last request. Nothing is read.
uint32_t FddCheckDisk();
// The interrupt routine of IRQ 6, called by the interrupt stub with
// interrupts disabled. (A C name: the stub calls it.)
extern "C" void FddpHandleInterrupt();
uint32_t FddpServiceThread(uint32_t argument);
// 1: the request was served (the sectors copied, or the disk found); 0:
// the operation is not a read or a check, there is no disk, or five
// attempts failed.
uint32_t FddpTransferSectors(uint32_t operation, uint16_t lba, uint8_t count, void* buffer);
uint32_t FddpTurnOnMotor();
uint32_t FddpTurnOffMotor();
// 0 when the controller did not become ready for the byte in time.
uint32_t FddpSendByte(uint8_t value);
// Channel 2 for sectors firstSector to 18 of a track side, each into its
// own place in the DMA buffer.
uint32_t FddpSetupDma(uint32_t operation, uint8_t firstSector);
uint32_t FddpPushRequest(const FddRequest* request);
uint32_t FddpPopRequest(FddRequest* request);
