// The floppy disk driver: read-only, drive A, 1.44 MB. Threads queue
// requests with FddReadSectors and wait; one service thread performs them
// in order through the 765 controller and DMA channel 2.
#pragma once

#include <stdint.h>

#include "boot/queue.h"
#include "ps/process.h"

constexpr uint32_t FDD_SECTOR_BYTES = 512;
constexpr uint32_t FDD_SECTORS_PER_TRACK = 18;
constexpr uint32_t FDD_HEADS = 2;
constexpr uint32_t FDD_CYLINDERS = 80;
constexpr uint32_t FDD_TOTAL_SECTORS = FDD_CYLINDERS * FDD_HEADS * FDD_SECTORS_PER_TRACK;

constexpr uint32_t FDD_OPERATION_READ = 0;
constexpr uint32_t FDD_OPERATION_WRITE = 1; // refused: nothing is ever written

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

extern FddRequestQueue FddpRequestQueue;
// Requests the service thread has performed since start-up, successful or
// not (wraps at 2^32): with the file sizes, floppy requests per file.
extern uint32_t FddpRequestCount;

uint32_t FddInitializeDriver();
// 1: the sectors were read into buffer; 0: nothing was read (the queue was
// full, the request leaves the disk or its track side, or the drive failed).
uint32_t FddReadSectors(uint16_t lba, uint8_t count, void* buffer);
// The interrupt routine of IRQ 6, called by the interrupt stub with
// interrupts disabled. (A C name: the stub calls it.)
extern "C" void FddpHandleInterrupt();
uint32_t FddpServiceThread(uint32_t argument);
// 1: the sectors were read and copied; 0: the operation is not a read, or
// the read failed twice (each try from a controller reset).
uint32_t FddpTransferSectors(uint32_t operation, uint16_t lba, uint8_t count, void* buffer);
uint32_t FddpTurnOnMotor();
uint32_t FddpTurnOffMotor();
// 0 when the controller did not become ready for the byte in time.
uint32_t FddpSendByte(uint8_t value);
uint32_t FddpSetupDma(uint32_t operation);
uint32_t FddpPushRequest(const FddRequest* request);
uint32_t FddpPopRequest(FddRequest* request);
