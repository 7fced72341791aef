// The floppy disk driver. The service thread keeps the drive's state
// between requests, as a real drive needs: the motor turns from one request
// to the next and stops 2 s after the last; the head is recalibrated at
// start and after an error only, moves only when the cylinder changes and
// settles before a read or write; the track side last read stays in the
// DMA buffer and serves later requests for its sectors, and a write goes
// through it to the disk; and the disk-change line is looked at before
// every request, so a swapped disk is never read through what was kept of
// the old one, nor written in its place.
#include "drivers/floppy.h"
#include "drivers/floppy_internal.h"

#include "boot/machine.h"
#include "boot/memory_map.h"
#include "boot/sections.h"
#include "boot/kernel.h"
#include "boot/work.h"
#include "console/format.h"
#include "console/string_routines.h"
#include "hal/processor.h"
#include "ps/scheduler.h"

static_assert(sizeof(FddRequest) == 23, "a floppy request is 23 bytes");
static_assert(sizeof(FddRequestQueue) == 3 + 32 * sizeof(FddRequest), "the request queue is 739 bytes");

KRN_IN_DATA FddRequestQueue FddpRequestQueue;
KRN_IN_DATA uint32_t FddpRequestCount;
KRN_IN_DATA FddDriveCounts FddpDriveCounts;
KRN_IN_DATA FddDriveState FddpDrive;
KRN_IN_DATA uint32_t FddDiskChanges;

namespace {

// Controller ports.
constexpr uint32_t FDC_DIGITAL_OUTPUT = 0x3F2;
constexpr uint32_t FDC_MAIN_STATUS = 0x3F4;
constexpr uint32_t FDC_DATA = 0x3F5;
constexpr uint32_t FDC_CONFIGURATION_CONTROL = 0x3F7; // written: the data rate
constexpr uint32_t FDC_DIGITAL_INPUT = 0x3F7;         // read: the disk-change line

// Digital output register: drive 0 is selected in every value; the motor
// bit, and the controller out of reset with DMA and interrupt on.
constexpr uint8_t DOR_MOTOR0 = 0x10;
constexpr uint8_t DOR_RUNNING = 0x0C;
// Digital input register: the door was opened since the last step.
constexpr uint8_t DIR_DISK_CHANGED = 0x80;

// Main status register: RQM 0x80, DIO 0x40 (controller to processor), CB
// 0x10 (a command in progress).
constexpr uint8_t MSR_COMMAND_MASK = 0xC0;
constexpr uint8_t MSR_READY_FOR_COMMAND = 0x80;
constexpr uint8_t MSR_RESULT_MASK = 0xD0;
constexpr uint8_t MSR_RESULT_BYTE_READY = 0xD0;

// Commands and their fixed parameters.
constexpr uint8_t CMD_SPECIFY = 0x03;
constexpr uint8_t CMD_RECALIBRATE = 0x07;
constexpr uint8_t CMD_SENSE_INTERRUPT = 0x08;
constexpr uint8_t CMD_SEEK = 0x0F;
constexpr uint8_t CMD_READ_DATA = 0xE6; // multi-track, MFM, skip deleted
constexpr uint8_t CMD_WRITE_DATA = 0xC5; // multi-track, MFM
constexpr uint8_t CMD_SENSE_DRIVE_STATUS = 0x04;
constexpr uint8_t SPECIFY_STEP_RATE_HEAD_UNLOAD = 0xDF; // 3 ms a step
constexpr uint8_t SPECIFY_HEAD_LOAD_DMA = 0x02;         // 2 ms head load, DMA
constexpr uint8_t DATA_RATE_500K = 0x00;
constexpr uint8_t DRIVE = 0;
constexpr uint8_t SECTOR_SIZE_512 = 2;
constexpr uint8_t GAP_LENGTH = 0x1B;
constexpr uint8_t DATA_LENGTH = 0xFF;
// After a reset the controller holds one interrupt status per drive.
constexpr uint32_t DRIVES_PER_CONTROLLER = 4;
constexpr uint32_t TRANSFER_RESULT_BYTES = 7;
constexpr uint32_t SECTORS_PER_CYLINDER = FDD_HEADS * FDD_SECTORS_PER_TRACK;

// ST0: interrupt code in bits 7-6 (0 = normal end), seek end in bit 5.
constexpr uint8_t ST0_INTERRUPT_CODE = 0xC0;
constexpr uint8_t ST0_SEEK_CHECK_MASK = 0xE0;
constexpr uint8_t ST0_SEEK_ENDED = 0x20;
// ST1 and ST3: the disk's write-protect tab is open.
constexpr uint8_t ST1_NOT_WRITABLE = 0x02;
constexpr uint8_t ST3_WRITE_PROTECTED = 0x40;

// Time limits in ticks (HAL_TIMER_RATE_HZ a second), each measured from the
// start of its wait. The controller answers a byte within microseconds; a reset
// interrupts at once; a step of the head takes 3 ms at the SPECIFY rate, so
// a recalibration from cylinder 79 takes about 0.25 s; a track-side read
// takes one turn of the disk (0.2 s) plus up to one turn of latency.
// Emulators are faster except Bochs, which reads the last track side in
// about 0.5 s.
constexpr uint32_t BYTE_TICKS = HAL_TIMER_RATE_HZ;      // 1 s
constexpr uint32_t RESET_TICKS = HAL_TIMER_RATE_HZ;     // 1 s
constexpr uint32_t STEP_TICKS = HAL_TIMER_RATE_HZ;      // 1 s, recalibrate or seek
constexpr uint32_t READ_TICKS = 2 * HAL_TIMER_RATE_HZ;  // 2 s
// The drive's own times. A wait of more than N ticks lasts at least N x
// PS_TICK_MILLISECONDS, however close to a tick it starts: the motor needs 500 ms to reach
// speed (a read before then fails) and stops after 2 s without a request.
// The head needs 15 ms to settle after a step (the SPECIFY head-load time,
// 2 ms, is shorter), less than a tick: that wait is measured on the
// timer's counter, and ends after more than a tick at the latest.
constexpr uint32_t SPIN_UP_TICKS = 500 / PS_TICK_MILLISECONDS;
constexpr uint32_t MOTOR_IDLE_TICKS = 2 * HAL_TIMER_RATE_HZ;
constexpr uint32_t SETTLE_COUNTS = HAL_TIMER_INPUT_HZ * 15 / 1000;
constexpr uint32_t SETTLE_TICKS = 1;
// Real drives fail a read now and then and succeed after a recalibration.
constexpr uint32_t ATTEMPTS = 5;
// An 8272A gives up a recalibration after 77 steps, short of cylinder 0
// from cylinder 78 or 79: the second one gets there.
constexpr uint32_t RECALIBRATIONS = 2;

// DMA controller ports and values for channel 2.
constexpr uint8_t DMA_CHANNEL2_ADDRESS = 0x04;
constexpr uint8_t DMA_CHANNEL2_COUNT = 0x05;
constexpr uint8_t DMA_SINGLE_MASK = 0x0A;
constexpr uint8_t DMA_MODE = 0x0B;
constexpr uint8_t DMA_CLEAR_FLIP_FLOP = 0x0C;
constexpr uint8_t DMA_CHANNEL2_PAGE = 0x81;
constexpr uint8_t DMA_MASK_CHANNEL2 = 0x06;
constexpr uint8_t DMA_UNMASK_CHANNEL2 = 0x02;
constexpr uint8_t DMA_MODE_CHANNEL2_TO_MEMORY = 0x46;   // single, increment, no auto-init, device to memory
constexpr uint8_t DMA_MODE_CHANNEL2_FROM_MEMORY = 0x4A; // the same, memory to device
static_assert(HAL_DMA_BUFFER_ADDRESS + FDD_SECTORS_PER_TRACK * FDD_SECTOR_BYTES <= 0x10000,
              "the DMA buffer must not cross a 64 KB boundary");
static_assert(HAL_DMA_BUFFER_BYTES == FDD_SECTORS_PER_TRACK * FDD_SECTOR_BYTES, "the DMA buffer holds one track side");

// Set by the interrupt routine, polled by the service thread.
KRN_IN_DATA volatile uint32_t FddpInterruptFlag;
KRN_IN_DATA PsProcess* FddpDriverProcess;
KRN_IN_DATA PsThread* FddpDriverThread;

// Whether more than ticks have passed since start (across the counter's wrap).
bool FddpTicksPassed(uint32_t start, uint32_t ticks)
{
    return PskGetTickCount() - start > ticks;
}

// Lets the other threads run until more than ticks have passed since start.
void FddpWaitTicks(uint32_t start, uint32_t ticks)
{
    while (!FddpTicksPassed(start, ticks))
        KrnYield();
}

void FddpWriteOutputRegister()
{
    HalWritePortByte(FDC_DIGITAL_OUTPUT, static_cast<uint8_t>((FddpDrive.motorOn ? DOR_MOTOR0 : 0) |
                                                              (FddpDrive.controllerReady ? DOR_RUNNING : 0) |
                                                              DRIVE));
}

// Polls the main status register until (status & mask) == wanted; 0 when
// the limit passed first.
uint32_t FddpWaitForStatus(uint8_t mask, uint8_t wanted)
{
    const uint32_t start = PskGetTickCount();
    while ((HalReadPortByte(FDC_MAIN_STATUS) & mask) != wanted) {
        if (FddpTicksPassed(start, BYTE_TICKS))
            return 0;
    }
    return 1;
}

// Busy-waits (no yield) for the interrupt flag; 0 when the limit passed
// first. Each round also reads the main status register, like the byte
// waits: harmless here, since the controller is out of reset, and it
// spaces the looks at the flag by a bus cycle.
uint32_t FddpWaitForInterrupt(uint32_t limit)
{
    const uint32_t start = PskGetTickCount();
    while (FddpInterruptFlag == 0) {
        if (FddpTicksPassed(start, limit))
            return 0;
        HalReadPortByte(FDC_MAIN_STATUS);
    }
    return 1;
}

uint32_t FddpReadResultByte(uint8_t* value)
{
    if (!FddpWaitForStatus(MSR_RESULT_MASK, MSR_RESULT_BYTE_READY))
        return 0;
    *value = HalReadPortByte(FDC_DATA);
    return 1;
}

// Sends a command that ends with an interrupt and waits for it. QEMU
// interrupts on the last byte itself, so the flag is cleared just before
// it; clearing it no earlier also drops any interrupt that is not this
// command's.
uint32_t FddpRunCommand(const uint8_t* bytes, uint32_t length, uint32_t limit)
{
    for (uint32_t i = 0; i + 1 < length; i++) {
        if (!FddpSendByte(bytes[i]))
            return 0;
    }
    FddpInterruptFlag = 0;
    return FddpSendByte(bytes[length - 1]) && FddpWaitForInterrupt(limit);
}

// SENSE INTERRUPT STATUS: acknowledges the interrupt. Until it is sent the
// controller keeps its interrupt line high and the next interrupt never
// reaches the processor.
uint32_t FddpSenseInterrupt(uint8_t* st0, uint8_t* cylinder)
{
    return FddpSendByte(CMD_SENSE_INTERRUPT) && FddpReadResultByte(st0) && FddpReadResultByte(cylinder);
}

// Acknowledges a recalibration or seek and checks that it ended normally
// on the wanted cylinder (bit 2 of ST0, the head, is ignored: Bochs sets it
// after a seek on head 1, QEMU does not).
uint32_t FddpCheckSeekEnd(uint8_t wantedCylinder)
{
    uint8_t st0;
    uint8_t cylinder;
    if (!FddpSenseInterrupt(&st0, &cylinder))
        return 0;
    return (st0 & ST0_SEEK_CHECK_MASK) == ST0_SEEK_ENDED && cylinder == wantedCylinder;
}

// Resets the controller (the motor bit stays as it is, so a turning disk
// keeps turning) and takes the four interrupt statuses a reset leaves
// behind; then the data rate (a reset keeps whatever was there, and QEMU
// fails a read at the wrong rate) and the drive timings. A reset forgets
// the head's cylinder.
uint32_t FddpStartController()
{
    FddpDrive.controllerReady = 0;
    FddpDrive.calibrated = 0;
    FddpWriteOutputRegister();
    FddpInterruptFlag = 0;
    FddpDrive.controllerReady = 1;
    FddpWriteOutputRegister();
    if (!FddpWaitForInterrupt(RESET_TICKS))
        return 0;
    for (uint32_t drive = 0; drive < DRIVES_PER_CONTROLLER; drive++) {
        uint8_t st0;
        uint8_t cylinder;
        if (!FddpSenseInterrupt(&st0, &cylinder))
            return 0;
    }
    HalWritePortByte(FDC_CONFIGURATION_CONTROL, DATA_RATE_500K);
    return FddpSendByte(CMD_SPECIFY) && FddpSendByte(SPECIFY_STEP_RATE_HEAD_UNLOAD) &&
           FddpSendByte(SPECIFY_HEAD_LOAD_DMA);
}

void FddpHeadMoved(uint32_t cylinder)
{
    FddpDrive.cylinder = cylinder;
    FddpDrive.headMoved = 1;
    FddpDrive.headMovedTick = PskGetTickCount();
    FddpDrive.headMovedCounter = HalReadTimerCounter();
}

// Busy-waits until the head has settled. The counter's steps are summed
// from one look to the next; a look that comes more than a tick after the
// one before (the thread preempted) adds too little, never too much, and
// the tick count ends the wait then.
void FddpWaitForSettle()
{
    uint32_t previous = FddpDrive.headMovedCounter;
    uint32_t elapsed = 0;
    while (elapsed < SETTLE_COUNTS && !FddpTicksPassed(FddpDrive.headMovedTick, SETTLE_TICKS)) {
        const uint32_t counter = HalReadTimerCounter();
        elapsed += previous >= counter ? previous - counter : previous + HAL_TIMER_DIVISOR - counter;
        previous = counter;
    }
}

uint32_t FddpRecalibrate()
{
    const uint8_t recalibrate[] = {CMD_RECALIBRATE, DRIVE};
    for (uint32_t i = 0; i < RECALIBRATIONS; i++) {
        FddpDriveCounts.recalibrations++;
        if (!FddpRunCommand(recalibrate, sizeof recalibrate, STEP_TICKS))
            return 0;
        // The head may have stepped even when the command fell short.
        FddpHeadMoved(0);
        if (FddpCheckSeekEnd(0)) {
            FddpDrive.calibrated = 1;
            return 1;
        }
    }
    return 0;
}

// Moves the head to cylinder unless it is there. The head number only
// selects the head; a seek never changes it for good.
uint32_t FddpSeek(uint8_t cylinder, uint8_t head)
{
    if (FddpDrive.cylinder == cylinder)
        return 1;
    FddpDriveCounts.seeks++;
    const uint8_t seek[] = {CMD_SEEK, static_cast<uint8_t>(head * 4 + DRIVE), cylinder};
    if (!FddpRunCommand(seek, sizeof seek, STEP_TICKS))
        return 0;
    FddpHeadMoved(cylinder);
    return FddpCheckSeekEnd(cylinder);
}

// READ DATA or WRITE DATA of sectors firstSector to firstSector + count - 1
// of the head under which the drive stands, each at its place in the DMA
// buffer. Until it ends well the buffer caches nothing: a read may have
// stopped part way, and a write's sectors may not all be on the disk.
// FDD_WRITE_DONE, FDD_WRITE_PROTECTED (ST1's not-writable bit) or
// FDD_WRITE_FAILED.
uint32_t FddpTransferTrackSide(uint32_t operation, uint8_t cylinder, uint8_t head, uint8_t firstSector,
                               uint8_t count)
{
    FddpSetupDma(operation, firstSector, count);
    const bool write = operation == FDD_OPERATION_WRITE;
    const uint8_t command[] = {
        write ? CMD_WRITE_DATA : CMD_READ_DATA,
        static_cast<uint8_t>(head * 4 + DRIVE),
        cylinder,
        head,
        firstSector,           // R: from the wanted sector
        SECTOR_SIZE_512,       // N
        FDD_SECTORS_PER_TRACK, // EOT: the DMA count ends the transfer first
        GAP_LENGTH,
        DATA_LENGTH,           // ignored while N is not 0
    };
    (write ? FddpDriveCounts.writes : FddpDriveCounts.reads)++;
    FddpDrive.cacheValid = 0;
    if (!FddpRunCommand(command, sizeof command, READ_TICKS))
        return FDD_WRITE_FAILED;
    // ST0 ST1 ST2 C H R N. A normal end may still have the seek-end bit of
    // ST0 set (QEMU on head 1), so only the interrupt code is checked there;
    // every bit of ST1 and ST2 that a transfer can set is an error.
    uint8_t result[TRANSFER_RESULT_BYTES];
    for (uint32_t i = 0; i < TRANSFER_RESULT_BYTES; i++) {
        if (!FddpReadResultByte(&result[i]))
            return FDD_WRITE_FAILED;
    }
    if ((result[1] & ST1_NOT_WRITABLE) != 0)
        return FDD_WRITE_PROTECTED;
    if ((result[0] & ST0_INTERRUPT_CODE) != 0 || result[1] != 0 || result[2] != 0)
        return FDD_WRITE_FAILED;
    return FDD_WRITE_DONE;
}

// The DMA buffer holds sectors firstSector to 18 of the track side as the
// disk has them.
void FddpKeepCache(uint8_t cylinder, uint8_t head, uint8_t firstSector)
{
    FddpDrive.cacheValid = 1;
    FddpDrive.cacheCylinder = cylinder;
    FddpDrive.cacheHead = head;
    FddpDrive.cacheFirst = firstSector;
}

// Sectors firstSector to 18 of the head under which the drive stands into
// their places in the DMA buffer. 1 when the controller reported a normal
// end; the buffer then caches them.
uint32_t FddpReadTrackSide(uint8_t cylinder, uint8_t head, uint8_t firstSector)
{
    if (FddpTransferTrackSide(FDD_OPERATION_READ, cylinder, head, firstSector,
                              static_cast<uint8_t>(FDD_SECTORS_PER_TRACK + 1 - firstSector)) != FDD_WRITE_DONE)
        return 0;
    FddpKeepCache(cylinder, head, firstSector);
    return 1;
}

// What one request has learnt over its attempts: of the disk-change line,
// and for a write how far it got and whether to stop.
struct FddpLineNews {
    bool read;     // looked at, before the first step of the request
    bool changed;  // found set and not yet lowered
    bool noDisk;   // still set after a step: nothing to try again with
    uint32_t diskChanges; // a write's: the FddDiskChanges value its requester knew
    uint32_t written;     // sectors of a write on the disk, from its first
    uint32_t verdict;     // a write's end that no other attempt changes, or FDD_WRITE_FAILED
};

// [book:floppy-disk-change]
// The drive raises its disk-change line when the door opens and lowers it
// at a step pulse with a disk inside (a seek to the cylinder the head is on
// gives no pulse). The line is read before any step of a request, since a
// recalibration's steps would lower it unseen.
void FddpReadChangeLine(FddpLineNews* news)
{
    if (news->read)
        return;
    news->read = true;
    if ((HalReadPortByte(FDC_DIGITAL_INPUT) & DIR_DISK_CHANGED) == 0)
        return;
    news->changed = true;
    FddDiskChanges++;
    FddpDrive.cacheValid = 0;
}

// A step to the neighbouring cylinder, and if the line is still set, one
// back: QEMU moves its head on to the next cylinder at the end of a read
// that reaches sector 18, so the first seek may be no step there. 0 when a
// seek failed (try again) or there is no disk (news->noDisk).
uint32_t FddpLowerChangeLine(FddpLineNews* news)
{
    const uint8_t here = static_cast<uint8_t>(FddpDrive.cylinder);
    const uint8_t steps[] = {static_cast<uint8_t>(here == 0 ? 1 : here - 1), here};
    for (uint8_t cylinder : steps) {
        if (!FddpSeek(cylinder, 0))
            return 0;
        if ((HalReadPortByte(FDC_DIGITAL_INPUT) & DIR_DISK_CHANGED) == 0) {
            news->changed = false;
            return 1;
        }
    }
    news->changed = false;
    news->noDisk = true;
    return 0;
}
// [/book:floppy-disk-change]

// Whether the sector lies in the track side the DMA buffer holds.
bool FddpCached(uint8_t cylinder, uint8_t head, uint8_t sector)
{
    return FddpDrive.cacheValid && FddpDrive.cacheCylinder == cylinder && FddpDrive.cacheHead == head &&
           FddpDrive.cacheFirst <= sector;
}

// Moves the head to the track side, then waits until the motor is at speed
// and the head has settled: a transfer before either fails.
uint32_t FddpMoveTo(uint8_t cylinder, uint8_t head)
{
    if (!FddpSeek(cylinder, head))
        return 0;
    FddpWaitTicks(FddpDrive.motorOnTick, SPIN_UP_TICKS);
    if (FddpDrive.headMoved)
        FddpWaitForSettle();
    FddpDrive.headMoved = 0;
    return 1;
}

// The write's sectors from news->written on, one WRITE DATA per track side,
// each run copied first into its place in the DMA buffer. The tab is
// looked at before anything is copied, so that a protected disk leaves the
// cache as it was. What the buffer caches of a side afterwards: its cached
// sectors and the run written, when the two join up.
// [book:floppy-write]
uint32_t FddpWriteRuns(uint16_t lba, uint8_t count, const uint8_t* buffer, FddpLineNews* news)
{
    uint8_t st3;
    if (!FddpSendByte(CMD_SENSE_DRIVE_STATUS) || !FddpSendByte(DRIVE) || !FddpReadResultByte(&st3))
        return 0;
    if ((st3 & ST3_WRITE_PROTECTED) != 0) {
        news->verdict = FDD_WRITE_PROTECTED;
        return 0;
    }
    while (news->written < count) {
        const uint32_t at = lba + news->written;
        const uint8_t cylinder = static_cast<uint8_t>(at / SECTORS_PER_CYLINDER);
        const uint8_t head = static_cast<uint8_t>(at % SECTORS_PER_CYLINDER / FDD_SECTORS_PER_TRACK);
        const uint8_t sector = static_cast<uint8_t>(at % FDD_SECTORS_PER_TRACK + 1);
        const uint8_t run = static_cast<uint8_t>(
            count - news->written < FDD_SECTORS_PER_TRACK + 1u - sector ? count - news->written
                                                                         : FDD_SECTORS_PER_TRACK + 1u - sector);
        if (!FddpMoveTo(cylinder, head))
            return 0;
        const uint8_t cached = FddpCached(cylinder, head, FDD_SECTORS_PER_TRACK) ? FddpDrive.cacheFirst
                                                                                 : FDD_SECTORS_PER_TRACK + 1;
        KrnCopyMemory(HalPhysicalPointer(HAL_DMA_BUFFER_ADDRESS + (sector - 1u) * FDD_SECTOR_BYTES),
                      buffer + news->written * FDD_SECTOR_BYTES, run * FDD_SECTOR_BYTES);
        const uint32_t result = FddpTransferTrackSide(FDD_OPERATION_WRITE, cylinder, head, sector, run);
        if (result != FDD_WRITE_DONE) {
            if (result == FDD_WRITE_PROTECTED)
                news->verdict = FDD_WRITE_PROTECTED;
            return 0;
        }
        const uint8_t first = sector + run < cached ? cached : sector < cached ? sector : cached;
        if (first <= FDD_SECTORS_PER_TRACK)
            FddpKeepCache(cylinder, head, first);
        news->written += run;
    }
    return 1;
}
// [/book:floppy-write]

// One attempt at a request, from wherever the drive stands. 1 when the
// request is served; 0 to try again from a reset, unless news->noDisk or
// news->verdict says otherwise.
uint32_t FddpAttempt(uint32_t operation, uint16_t lba, uint8_t count, const void* buffer, FddpLineNews* news)
{
    if (!FddpDrive.controllerReady && !FddpStartController())
        return 0;
    FddpReadChangeLine(news);
    if (!FddpDrive.calibrated && !FddpRecalibrate())
        return 0;
    if (news->changed && !FddpLowerChangeLine(news))
        return 0;
    if (operation == FDD_OPERATION_CHECK)
        return 1;
    if (operation == FDD_OPERATION_WRITE) {
        if (FddDiskChanges != news->diskChanges) {
            news->verdict = FDD_WRITE_DISK_CHANGED;
            return 0;
        }
        return FddpWriteRuns(lba, count, static_cast<const uint8_t*>(buffer), news);
    }
    const uint8_t cylinder = static_cast<uint8_t>(lba / SECTORS_PER_CYLINDER);
    const uint8_t head = static_cast<uint8_t>(lba % SECTORS_PER_CYLINDER / FDD_SECTORS_PER_TRACK);
    const uint8_t sector = static_cast<uint8_t>(lba % FDD_SECTORS_PER_TRACK + 1);
    if (FddpCached(cylinder, head, sector))
        return 1;
    return FddpMoveTo(cylinder, head) && FddpReadTrackSide(cylinder, head, sector);
}

// Whether a request lies on the disk and within the track side that holds
// its first sector (the only one read).
uint32_t FddpRequestFits(uint16_t lba, uint8_t count)
{
    return lba < FDD_TOTAL_SECTORS && lba + count <= FDD_TOTAL_SECTORS &&
           lba % FDD_SECTORS_PER_TRACK + count <= FDD_SECTORS_PER_TRACK;
}

uint32_t FddpQueueRequest(uint32_t operation, uint16_t lba, uint8_t count, const void* buffer,
                          uint32_t diskChanges = 0)
{
    // Written by the service thread before it makes this thread ready.
    uint32_t result = 0;
    {
        // Appending and waiting in one critical section: the service thread
        // cannot make this thread ready before it has been marked waiting.
        HalCriticalSection guard;
        PsThread* self = PskGetCurrentThread();
        const FddRequest request = {operation, lba,  count, reinterpret_cast<uint32_t>(buffer),
                                    self,      &result, diskChanges};
        if (!FddpPushRequest(&request))
            return 0;
        PskSetThreadState(self, THREAD_WAITING);
    }
    KrnYield();
    return result;
}

} // namespace

uint32_t FddInitializeDriver()
{
    // The boot loader has just read the disk, and the BIOS's motor-off
    // countdown stopped when its timer interrupt did: a motor the BIOS
    // notes as on, or whose countdown had not run out, is turning at speed,
    // and the reset below keeps it so. (SeaBIOS keeps only the countdown.)
    if ((*HalPhysicalPointer(HAL_BIOS_MOTOR_STATUS_ADDRESS) & 1) != 0 ||
        *HalPhysicalPointer(HAL_BIOS_MOTOR_COUNTDOWN_ADDRESS) != 0) {
        FddpDrive.motorOn = 1;
        FddpDrive.motorOnTick = PskGetTickCount() - SPIN_UP_TICKS - 1;
    }
    FddpWriteOutputRegister();
    if (!PskCreateProcess(&FddpDriverProcess))
        return 0;
    if (!PskCreateThread(&FddpDriverThread, FddpDriverProcess, FddpServiceThread, 0, PS_STACK_BYTES, 0))
        return 0;
    PskSetThreadState(FddpDriverThread, THREAD_READY);
    return 1;
}

// [book:floppy-read-sectors]
uint32_t FddReadSectors(uint16_t lba, uint8_t count, void* buffer)
{
    if (!FddpRequestFits(lba, count))
        return 0;
    return FddpQueueRequest(FDD_OPERATION_READ, lba, count, buffer);
}
// [/book:floppy-read-sectors]

// [book:floppy-write-sectors]
uint32_t FddWriteSectors(uint16_t lba, uint8_t count, const void* buffer, uint32_t diskChanges)
{
    if (lba + count > FDD_TOTAL_SECTORS)
        return FDD_WRITE_FAILED;
    return FddpQueueRequest(FDD_OPERATION_WRITE, lba, count, buffer, diskChanges);
}
// [/book:floppy-write-sectors]

bool FddCheckDisk()
{
    return FddpQueueRequest(FDD_OPERATION_CHECK, 0, 0, nullptr);
}

extern "C" void FddpHandleInterrupt()
{
    FddpInterruptFlag = 1;
    KrnNoteWork();
}

// [book:floppy-service-thread]
uint32_t FddpServiceThread(uint32_t)
{
    for (;;) {
        FddRequest request;
        if (!FddpPopRequest(&request)) {
            if (FddpDrive.motorOn && FddpTicksPassed(FddpDrive.lastUseTick, MOTOR_IDLE_TICKS))
                FddpTurnOffMotor();
            KrnYield();
            continue;
        }
        const uint32_t result = FddpTransferSectors(request.operation, request.lba, request.count,
                                                    reinterpret_cast<void*>(request.buffer), request.diskChanges);
        FddpDrive.lastUseTick = PskGetTickCount();
        FddpRequestCount++;
        *request.result = result;
        PskSetThreadState(request.requester, THREAD_READY);
    }
}
// [/book:floppy-service-thread]

// [book:floppy-transfer]
uint32_t FddpTransferSectors(uint32_t operation, uint16_t lba, uint8_t count, void* buffer, uint32_t diskChanges)
{
    if (operation != FDD_OPERATION_READ && operation != FDD_OPERATION_WRITE && operation != FDD_OPERATION_CHECK)
        return 0;
    // The line is only seen while the drive is selected, which takes its
    // motor bit; a check or a cached read needs no speed, only a transfer
    // waits.
    FddpTurnOnMotor();
    FddpLineNews news = {false, false, false, diskChanges, 0, FDD_WRITE_FAILED};
    for (uint32_t attempt = 0; attempt < ATTEMPTS; attempt++) {
        if (FddpAttempt(operation, lba, count, buffer, &news)) {
            if (operation == FDD_OPERATION_READ) {
                const uint8_t* track = HalPhysicalPointer(HAL_DMA_BUFFER_ADDRESS);
                KrnCopyMemory(buffer, track + lba % FDD_SECTORS_PER_TRACK * FDD_SECTOR_BYTES,
                              count * FDD_SECTOR_BYTES);
            }
            return 1;
        }
        // A missing disk is not the one a write was meant for; a protected
        // disk or another one stays so however often it is tried.
        if (news.noDisk)
            return operation == FDD_OPERATION_WRITE ? FDD_WRITE_DISK_CHANGED : 0;
        if (news.verdict != FDD_WRITE_FAILED)
            return news.verdict;
        // A fresh controller and a recalibration for the next attempt; the
        // reset also ends a pending result phase (Bochs stops on a new
        // command while one is pending).
        FddpDrive.controllerReady = 0;
        FddpDrive.cacheValid = 0;
    }
    return 0;
}
// [/book:floppy-transfer]

uint32_t FddpTurnOnMotor()
{
    if (!FddpDrive.motorOn) {
        FddpDrive.motorOn = 1;
        FddpDrive.motorOnTick = PskGetTickCount();
        FddpWriteOutputRegister();
    }
    return 1;
}

uint32_t FddpTurnOffMotor()
{
    FddpDrive.motorOn = 0;
    FddpWriteOutputRegister();
    return 1;
}

uint32_t FddpSendByte(uint8_t value)
{
    if (!FddpWaitForStatus(MSR_COMMAND_MASK, MSR_READY_FOR_COMMAND))
        return 0;
    HalWritePortByte(FDC_DATA, value);
    return 1;
}

// [book:floppy-dma-program]
// The byte-pointer flip-flop is cleared before each 16-bit pair: every
// access toggles it, and a set flip-flop would swap the bytes of the count
// (0xFF23: 18 KB over low memory). The channel stays masked while it is
// programmed; the 8237 moves count + 1 bytes.
uint32_t FddpSetupDma(uint32_t operation, uint8_t firstSector, uint8_t sectors)
{
    const uint32_t address = HAL_DMA_BUFFER_ADDRESS + (firstSector - 1u) * FDD_SECTOR_BYTES;
    const uint32_t count = sectors * FDD_SECTOR_BYTES - 1;
    const struct {
        uint8_t port;
        uint8_t value;
    } program[] = {
        {DMA_SINGLE_MASK, DMA_MASK_CHANNEL2},
        {DMA_MODE, operation == FDD_OPERATION_WRITE ? DMA_MODE_CHANNEL2_FROM_MEMORY : DMA_MODE_CHANNEL2_TO_MEMORY},
        {DMA_CLEAR_FLIP_FLOP, 0x00},
        {DMA_CHANNEL2_ADDRESS, static_cast<uint8_t>(address)},
        {DMA_CHANNEL2_ADDRESS, static_cast<uint8_t>(address >> 8)},
        {DMA_CHANNEL2_PAGE, static_cast<uint8_t>(address >> 16)},
        {DMA_CLEAR_FLIP_FLOP, 0x00},
        {DMA_CHANNEL2_COUNT, static_cast<uint8_t>(count)},
        {DMA_CHANNEL2_COUNT, static_cast<uint8_t>(count >> 8)},
        {DMA_SINGLE_MASK, DMA_UNMASK_CHANNEL2},
    };
    for (const auto& write : program)
        HalWritePortByte(write.port, write.value);
    return 1;
}
// [/book:floppy-dma-program]

uint32_t FddpPushRequest(const FddRequest* request)
{
    return KrnQueueAppend(FddpRequestQueue, *request);
}

uint32_t FddpPopRequest(FddRequest* request)
{
    return KrnQueueTake(FddpRequestQueue, request);
}
