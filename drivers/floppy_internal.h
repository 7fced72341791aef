// The floppy driver's own records: the request queue, the drive's state
// between requests, the service thread and the steps of a transfer. For
// the driver's sources and the tests.
#pragma once

#include <stdint.h>

#include "boot/queue.h"
#include "drivers/floppy.h"
#include "ps/process.h"

constexpr uint32_t FDD_OPERATION_READ = 0;
constexpr uint32_t FDD_OPERATION_WRITE = 1;
// Only the disk-change line is looked at: is a disk there, and which.
constexpr uint32_t FDD_OPERATION_CHECK = 2;

// One request. After the fields of the request itself comes where the
// service thread stores the transfer's result for the waiting requester;
// last, for a write, the FddDiskChanges value the requester knew.
struct FddRequest {
    uint32_t operation;
    uint16_t lba;
    uint8_t count;
    uint32_t buffer;
    PsThread* requester;
    uint32_t* result;
    uint32_t diskChanges;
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
    uint32_t writes; // WRITE DATA commands
};

extern FddRequestQueue FddpRequestQueue;
// Requests the service thread has performed since start-up, successful or
// not, served from the cache or the drive (wraps at 2^32).
extern uint32_t FddpRequestCount;
extern FddDriveCounts FddpDriveCounts;
extern FddDriveState FddpDrive;

// The interrupt routine of IRQ 6, called by the interrupt stub with
// interrupts disabled. (A C name: the stub calls it.)
extern "C" void FddpHandleInterrupt();
uint32_t FddpServiceThread(uint32_t argument);
// 1: the request was served (the sectors copied or written, or the disk
// found); 0: the operation is none of the three, there is no disk, or five
// attempts failed; for a write also FDD_WRITE_PROTECTED or
// FDD_WRITE_DISK_CHANGED. diskChanges matters to a write only.
uint32_t FddpTransferSectors(uint32_t operation, uint16_t lba, uint8_t count, void* buffer,
                             uint32_t diskChanges = 0);
uint32_t FddpTurnOnMotor();
uint32_t FddpTurnOffMotor();
// 0 when the controller did not become ready for the byte in time.
[[nodiscard]] uint32_t FddpSendByte(uint8_t value);
// Channel 2 for sectors firstSector to firstSector + sectors - 1 of a track
// side, each at its own place in the DMA buffer: into it for a read, out of
// it for a write.
uint32_t FddpSetupDma(uint32_t operation, uint8_t firstSector, uint8_t sectors);
uint32_t FddpPushRequest(const FddRequest* request);
[[nodiscard]] uint32_t FddpPopRequest(FddRequest* request);
