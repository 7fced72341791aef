// The floppy disk driver. Every request starts from a controller reset and
// ends in one, so nothing about the drive is remembered between requests.
#include "drivers/floppy.h"

#include "boot/machine.h"
#include "boot/sections.h"
#include "boot/startup.h"
#include "console/format.h"
#include "console/string_routines.h"
#include "ps/scheduler.h"

static_assert(sizeof(FddRequest) == 19, "a floppy request is 19 bytes");
static_assert(sizeof(FddRequestQueue) == 3 + 32 * sizeof(FddRequest), "the request queue is 611 bytes");

KRN_IN_DATA FddRequestQueue FddpRequestQueue;
KRN_IN_DATA uint32_t FddpRequestCount;

namespace {

// Controller ports.
constexpr uint32_t FDC_DIGITAL_OUTPUT = 0x3F2;
constexpr uint32_t FDC_MAIN_STATUS = 0x3F4;
constexpr uint32_t FDC_DATA = 0x3F5;
constexpr uint32_t FDC_CONFIGURATION_CONTROL = 0x3F7;

// Digital output register: drive 0, out of reset, DMA and interrupt on,
// motor 0 on; or everything off and the controller held in reset.
constexpr uint8_t DOR_DRIVE0_MOTOR_ON = 0x1C;
constexpr uint8_t DOR_RESET = 0x00;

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
constexpr uint8_t SPECIFY_STEP_RATE_HEAD_UNLOAD = 0xDF;
constexpr uint8_t SPECIFY_HEAD_LOAD_DMA = 0x02;
constexpr uint8_t DATA_RATE_500K = 0x00;
constexpr uint8_t DRIVE = 0;
constexpr uint8_t FIRST_SECTOR = 1;
constexpr uint8_t SECTOR_SIZE_512 = 2;
constexpr uint8_t GAP_LENGTH = 0x1B;
constexpr uint8_t DATA_LENGTH = 0xFF;
// After a reset the controller holds one interrupt status per drive.
constexpr uint32_t DRIVES_PER_CONTROLLER = 4;
constexpr uint32_t READ_RESULT_BYTES = 7;

// ST0: interrupt code in bits 7-6 (0 = normal end), seek end in bit 5.
constexpr uint8_t ST0_INTERRUPT_CODE = 0xC0;
constexpr uint8_t ST0_SEEK_CHECK_MASK = 0xE0;
constexpr uint8_t ST0_SEEK_ENDED = 0x20;

// Time limits in ticks (50 a second), each measured from the start of its
// wait. The controller answers a byte within microseconds; a reset
// interrupts at once; a step of the head takes 3 ms at the SPECIFY rate, so
// a recalibration from cylinder 79 takes about 0.25 s; a track-side read
// takes one turn of the disk (0.2 s) plus up to one turn of latency, more
// while the motor is still coming up to speed. Emulators are faster except
// Bochs, which reads the last track side in about 0.5 s.
constexpr uint32_t BYTE_TICKS = 50;  // 1 s
constexpr uint32_t RESET_TICKS = 50; // 1 s
constexpr uint32_t STEP_TICKS = 50;  // 1 s, recalibrate or seek
constexpr uint32_t READ_TICKS = 100; // 2 s
// A read that fails is tried once more from the reset: real drives fail
// now and then and succeed after a fresh recalibration.
constexpr uint32_t ATTEMPTS = 2;

// DMA controller ports and values for channel 2.
constexpr uint8_t DMA_CHANNEL2_ADDRESS = 0x04;
constexpr uint8_t DMA_CHANNEL2_COUNT = 0x05;
constexpr uint8_t DMA_SINGLE_MASK = 0x0A;
constexpr uint8_t DMA_MODE = 0x0B;
constexpr uint8_t DMA_CLEAR_FLIP_FLOP = 0x0C;
constexpr uint8_t DMA_CHANNEL2_PAGE = 0x81;
constexpr uint8_t DMA_MASK_CHANNEL2 = 0x06;
constexpr uint8_t DMA_UNMASK_CHANNEL2 = 0x02;
constexpr uint8_t DMA_MODE_CHANNEL2_TO_MEMORY = 0x46; // single, increment, no auto-init, device to memory
constexpr uint32_t DMA_TRACK_COUNT = FDD_SECTORS_PER_TRACK * FDD_SECTOR_BYTES - 1; // the 8237 moves count + 1 bytes

struct FddpPortWrite {
    uint8_t port;
    uint8_t value;
};

// [book:floppy-dma-program]
// One track side into the DMA buffer. The byte-pointer flip-flop is
// cleared before each 16-bit pair: every access toggles it, and a set
// flip-flop would swap the bytes of the count (0xFF23: 18 KB over low
// memory). The channel stays masked while it is programmed.
KRN_CODE_TABLE const FddpPortWrite FddpDmaProgram[] = {
    {DMA_SINGLE_MASK, DMA_MASK_CHANNEL2},
    {DMA_MODE, DMA_MODE_CHANNEL2_TO_MEMORY},
    {DMA_CLEAR_FLIP_FLOP, 0x00},
    {DMA_CHANNEL2_ADDRESS, static_cast<uint8_t>(HAL_DMA_BUFFER_ADDRESS)},
    {DMA_CHANNEL2_ADDRESS, static_cast<uint8_t>(HAL_DMA_BUFFER_ADDRESS >> 8)},
    {DMA_CHANNEL2_PAGE, static_cast<uint8_t>(HAL_DMA_BUFFER_ADDRESS >> 16)},
    {DMA_CLEAR_FLIP_FLOP, 0x00},
    {DMA_CHANNEL2_COUNT, static_cast<uint8_t>(DMA_TRACK_COUNT)},
    {DMA_CHANNEL2_COUNT, static_cast<uint8_t>(DMA_TRACK_COUNT >> 8)},
    {DMA_SINGLE_MASK, DMA_UNMASK_CHANNEL2},
};
static_assert(HAL_DMA_BUFFER_ADDRESS + DMA_TRACK_COUNT < 0x10000, "the DMA buffer must not cross a 64 KB boundary");
// [/book:floppy-dma-program]

// Set by the interrupt routine, polled by the service thread.
KRN_IN_DATA volatile uint32_t FddpInterruptFlag;
KRN_IN_DATA PsProcess* FddpDriverProcess;
KRN_IN_DATA PsThread* FddpDriverThread;

// Polls the main status register until (status & mask) == wanted; 0 when
// the limit passed first.
uint32_t FddpWaitForStatus(uint8_t mask, uint8_t wanted)
{
    const uint32_t start = PskGetTickCount();
    while ((HalReadPortByte(FDC_MAIN_STATUS) & mask) != wanted) {
        if (PskGetTickCount() - start > BYTE_TICKS)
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
        if (PskGetTickCount() - start > limit)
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

// Sends a command that ends with an interrupt. QEMU interrupts on the last
// byte itself, so the flag is cleared just before it; clearing it no
// earlier also drops any interrupt that is not this command's.
uint32_t FddpSendInterruptingCommand(const uint8_t* bytes, uint32_t length)
{
    for (uint32_t i = 0; i + 1 < length; i++) {
        if (!FddpSendByte(bytes[i]))
            return 0;
    }
    FddpInterruptFlag = 0;
    return FddpSendByte(bytes[length - 1]);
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

// Leaves reset and takes the four interrupt statuses a reset leaves
// behind; then the data rate (a reset keeps whatever was there, and QEMU
// fails a read at the wrong rate) and the drive timings.
uint32_t FddpStartController()
{
    FddpInterruptFlag = 0;
    FddpTurnOnMotor();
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

// One attempt: reset, recalibrate, seek, and the whole track side into the
// DMA buffer. 1 when the controller reported a normal end at every step.
uint32_t FddpReadTrackSide(uint8_t cylinder, uint8_t head)
{
    if (!FddpStartController())
        return 0;

    const uint8_t recalibrate[] = {CMD_RECALIBRATE, DRIVE};
    if (!FddpSendInterruptingCommand(recalibrate, sizeof recalibrate) || !FddpWaitForInterrupt(STEP_TICKS) ||
        !FddpCheckSeekEnd(0))
        return 0;

    const uint8_t headAndDrive = static_cast<uint8_t>(head * 4 + DRIVE);
    const uint8_t seek[] = {CMD_SEEK, headAndDrive, cylinder};
    if (!FddpSendInterruptingCommand(seek, sizeof seek) || !FddpWaitForInterrupt(STEP_TICKS) ||
        !FddpCheckSeekEnd(cylinder))
        return 0;

    FddpSetupDma(FDD_OPERATION_READ);
    const uint8_t readData[] = {
        CMD_READ_DATA,
        headAndDrive,
        cylinder,
        head,
        FIRST_SECTOR,          // R: always the whole track side from sector 1
        SECTOR_SIZE_512,       // N
        FDD_SECTORS_PER_TRACK, // EOT
        GAP_LENGTH,
        DATA_LENGTH,           // ignored while N is not 0
    };
    if (!FddpSendInterruptingCommand(readData, sizeof readData) || !FddpWaitForInterrupt(READ_TICKS))
        return 0;

    // ST0 ST1 ST2 C H R N. A normal end may still have the seek-end bit of
    // ST0 set (QEMU on head 1), so only the interrupt code is checked there;
    // every bit of ST1 and ST2 that a read can set is an error.
    uint8_t result[READ_RESULT_BYTES];
    for (uint32_t i = 0; i < READ_RESULT_BYTES; i++) {
        if (!FddpReadResultByte(&result[i]))
            return 0;
    }
    return (result[0] & ST0_INTERRUPT_CODE) == 0 && result[1] == 0 && result[2] == 0;
}

// Whether a request lies on the disk and within the track side that holds
// its first sector (the only one read).
uint32_t FddpRequestFits(uint16_t lba, uint8_t count)
{
    return lba < FDD_TOTAL_SECTORS && lba + count <= FDD_TOTAL_SECTORS &&
           lba % FDD_SECTORS_PER_TRACK + count <= FDD_SECTORS_PER_TRACK;
}

} // namespace

uint32_t FddInitializeDriver()
{
    if (!FddpTurnOffMotor()) {
        KrnPrintf("FddpTurnOffMotor() returned an error.\r\n");
        return 0;
    }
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
    // Written by the service thread before it makes this thread ready.
    uint32_t result = 0;
    {
        // Appending and waiting in one critical section: the service thread
        // cannot make this thread ready before it has been marked waiting.
        HalCriticalSection guard;
        PsThread* self = PskGetCurrentThread();
        const FddRequest request = {
            FDD_OPERATION_READ, lba, count, reinterpret_cast<uint32_t>(buffer), self, &result,
        };
        if (!FddpPushRequest(&request))
            return 0;
        PskSetThreadState(self, THREAD_WAITING);
    }
    KrnYield();
    return result;
}
// [/book:floppy-read-sectors]

extern "C" void FddpHandleInterrupt()
{
    FddpInterruptFlag = 1;
}

// [book:floppy-service-thread]
uint32_t FddpServiceThread(uint32_t)
{
    for (;;) {
        FddRequest request;
        if (!FddpPopRequest(&request)) {
            KrnYield();
            continue;
        }
        const uint32_t result = FddpTransferSectors(request.operation, request.lba, request.count,
                                                    reinterpret_cast<void*>(request.buffer));
        FddpRequestCount++;
        *request.result = result;
        PskSetThreadState(request.requester, THREAD_READY);
    }
}
// [/book:floppy-service-thread]

uint32_t FddpTransferSectors(uint32_t operation, uint16_t lba, uint8_t count, void* buffer)
{
    // Only reads exist; nothing is ever written to the disk.
    if (operation != FDD_OPERATION_READ)
        return 0;
    constexpr uint32_t SECTORS_PER_CYLINDER = FDD_HEADS * FDD_SECTORS_PER_TRACK;
    const uint8_t cylinder = static_cast<uint8_t>(lba / SECTORS_PER_CYLINDER);
    const uint8_t head = static_cast<uint8_t>(lba % SECTORS_PER_CYLINDER / FDD_SECTORS_PER_TRACK);
    const uint32_t sector = lba % FDD_SECTORS_PER_TRACK + 1;

    for (uint32_t attempt = 0; attempt < ATTEMPTS; attempt++) {
        if (FddpReadTrackSide(cylinder, head)) {
            const uint8_t* track = HalPhysicalPointer(HAL_DMA_BUFFER_ADDRESS);
            KrnCopyMemory(buffer, track + (sector - 1) * FDD_SECTOR_BYTES, count * FDD_SECTOR_BYTES);
            FddpTurnOffMotor();
            return 1;
        }
        // The reset also ends a pending result phase (Bochs stops on a new
        // command while one is pending) and lets the next attempt start
        // from a clean controller.
        FddpTurnOffMotor();
    }
    return 0;
}

uint32_t FddpTurnOnMotor()
{
    HalWritePortByte(FDC_DIGITAL_OUTPUT, DOR_DRIVE0_MOTOR_ON);
    return 1;
}

uint32_t FddpTurnOffMotor()
{
    HalWritePortByte(FDC_DIGITAL_OUTPUT, DOR_RESET);
    return 1;
}

uint32_t FddpSendByte(uint8_t value)
{
    if (!FddpWaitForStatus(MSR_COMMAND_MASK, MSR_READY_FOR_COMMAND))
        return 0;
    HalWritePortByte(FDC_DATA, value);
    return 1;
}

uint32_t FddpSetupDma(uint32_t)
{
    for (const FddpPortWrite& write : FddpDmaProgram)
        HalWritePortByte(write.port, write.value);
    return 1;
}

uint32_t FddpPushRequest(const FddRequest* request)
{
    return KrnQueueAppend(FddpRequestQueue, *request);
}

uint32_t FddpPopRequest(FddRequest* request)
{
    return KrnQueueTake(FddpRequestQueue, request);
}
