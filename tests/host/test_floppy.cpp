// The floppy driver against the model of the 765 controller, DMA channel 2
// and a real drive (sim/floppy_controller.h): the requests and what the
// driver keeps between them, the retries, the disk-change line, the drive's
// own times, the service thread, the request queue and start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "drivers/floppy.h"
#include "drivers/floppy_internal.h"
#include "tests/host/sim/floppy_test.h"
#include "tests/host/sim/floppy_traffic.h"
#include "ps/task_globals.h"

using namespace sim::floppy;
using sim::R;
using sim::Traffic;
using sim::W;

// ---- Requests and what the driver keeps between them ----

TEST_F(FloppyTest, TheFirstRequestStartsTheDriveAndLaterOnesMoveOnlyWhatTheyMust)
{
    // The root directory first, from power-on: the motor on, the
    // controller reset, the disk-change line (set at power-on) looked at,
    // one recalibration, a step out and back to lower the line, and the
    // read from the wanted sector to the end of the track side.
    std::vector<uint8_t> root(14 * SECTOR + 64, UNTOUCHED);
    ASSERT_EQ(Transfer(19, 14, root.data()), 1u);
    EXPECT_EQ(Observed(), FirstRequestTo(0, 1) + Read(0, 1, 2));
    EXPECT_EQ(SectorMismatch(root.data(), 0, 1, 2, 14), "");
    EXPECT_TRUE(AllBytes(root, 14 * SECTOR, UNTOUCHED));
    EXPECT_EQ(FddDiskChanges, 1u);
    EXPECT_EQ(fdc.DorValue(), 0x1C) << "the motor keeps turning and the controller stays out of reset";

    const struct {
        const char* name;
        uint16_t lba;
        uint8_t count;
        Traffic traffic; // after the line's look
    } cases[] = {
        {"the FAT: the same cylinder, the other head", 1, 9, Read(0, 0, 2)},
        {"within the track side read", 5, 2, {}},
        {"the last sector of it", 17, 1, {}},
        {"before the sectors read", 0, 1, Read(0, 0, 1)},
        {"the first data cluster, head 1 again", 33, 1, Read(0, 1, 16)},
        {"the next cylinder", 36, 1, Seek(1, 0) + Read(1, 0, 1)},
        {"the last sector of the disk", 2879, 1, Seek(79, 1) + Read(79, 1, 18)},
        {"a whole track side, far back", 54, 18, Seek(1, 1) + Read(1, 1, 1)},
        {"a request for no sector", 100, 0, Seek(2, 1) + Read(2, 1, 11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::PortLog().clear();
        std::vector<uint8_t> buffer(c.count * SECTOR + 64, UNTOUCHED);
        EXPECT_EQ(Transfer(c.lba, c.count, buffer.data()), 1u);
        EXPECT_EQ(Observed(), LINE_CLEAR + c.traffic);
        EXPECT_EQ(SectorMismatch(buffer.data(), c.lba / 36, c.lba % 36 / 18, c.lba % 18 + 1, c.count), "");
        EXPECT_TRUE(AllBytes(buffer, c.count * SECTOR, UNTOUCHED)) << "copied past count sectors";
    }
    EXPECT_EQ(fdc.log.recalibrations, 1u);
    EXPECT_EQ(FddpDriveCounts.recalibrations, 1u);
    EXPECT_EQ(FddpDriveCounts.seeks, fdc.log.seeks);
    EXPECT_EQ(FddpDriveCounts.reads, fdc.log.reads);
}

TEST_F(FloppyTest, ACheckLooksAtTheDiskChangeLineOnly)
{
    EXPECT_EQ(FddpTransferSectors(FDD_OPERATION_CHECK, 0, 0, nullptr), 1u);
    EXPECT_EQ(Observed(), FirstRequestTo(1, 0));
    EXPECT_EQ(FddDiskChanges, 1u);
    sim::PortLog().clear();
    EXPECT_EQ(FddpTransferSectors(FDD_OPERATION_CHECK, 0, 0, nullptr), 1u);
    EXPECT_EQ(Observed(), LINE_CLEAR);
    EXPECT_EQ(FddDiskChanges, 1u);
    EXPECT_EQ(fdc.log.reads, 0u);
}

TEST_F(FloppyTest, OperationsOtherThanReadWriteOrCheckAreRefusedWithoutTouchingTheHardware)
{
    for (uint32_t operation : {3u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> buffer(SECTOR, UNTOUCHED);
        EXPECT_EQ(FddpTransferSectors(operation, 1, 1, buffer.data()), 0u) << operation;
        EXPECT_TRUE(sim::PortLog().empty()) << operation;
        EXPECT_TRUE(AllBytes(buffer, 0, UNTOUCHED)) << operation;
    }
}

// ---- Failures and retries ----

namespace {

// A transfer that fails: which faults, and how many READ DATA commands one
// failed attempt sends.
struct FailureCase {
    const char* name;
    Faults faults;
    uint32_t readsPerAttempt;
    uint32_t lineLooks; // before the first step, and after the step that lowers it
};

const FailureCase FAILURE_CASES[] = {
    {"abnormal end of the read", {.readSt0 = 0x40}, 1, 2},
    {"invalid command", {.readSt0 = 0x80}, 1, 2},
    {"data CRC error in ST1", {.readSt1 = 0x20}, 1, 2},
    {"missing address mark in ST1", {.readSt1 = 0x01}, 1, 2},
    {"data field CRC error in ST2", {.readSt2 = 0x20}, 1, 2},
    {"deleted sector in ST2", {.readSt2 = 0x40}, 1, 2},
    {"seek to the wrong cylinder", {.seekMiss = 1}, 0, 1},
    {"seek ended abnormally", {.seekSt0 = 0x40}, 0, 1},
    {"recalibration without track 0", {.recalibrateSt0 = 0x70}, 0, 1},
    {"recalibration ending off cylinder 0", {.recalibrateCylinder = 2}, 0, 1},
    {"no interrupt after the reset", {.silent = Step::Reset}, 0, 0},
    {"no interrupt after RECALIBRATE", {.silent = Step::Recalibrate}, 0, 1},
    {"no interrupt after SEEK", {.silent = Step::Seek}, 0, 1},
    {"no interrupt after READ DATA", {.silent = Step::Read}, 1, 2},
    {"an interrupt before SEEK's last byte", {.early = Step::Seek}, 0, 1},
    {"status never ready after the reset", {.stuckAfter = Step::Reset}, 0, 0},
    {"result phase never ready", {.stuckAfter = Step::Read}, 1, 2},
};

} // namespace

TEST_F(FloppyTest, AFailingRequestIsTriedFiveTimesEachAfterAResetAndARecalibration)
{
    for (const FailureCase& c : FAILURE_CASES) {
        SCOPED_TRACE(c.name);
        SetUp();
        fdc.faults = c.faults;
        std::vector<uint8_t> buffer(2 * SECTOR, UNTOUCHED);
        EXPECT_EQ(Transfer(5 * 36 + 18 + 3, 2, buffer.data()), 0u);

        // From power-on: the motor bit, then five attempts, each from a
        // reset; the disk-change line is looked at once, before the first.
        EXPECT_EQ(fdc.attempts, 5u);
        EXPECT_EQ(DorWrites(), (std::vector<uint8_t>{0x10, 0x10, 0x1C, 0x10, 0x1C, 0x10, 0x1C, 0x10, 0x1C, 0x10, 0x1C}));
        uint32_t lineLooks = 0;
        for (const sim::PortAccess& access : Observed())
            lineLooks += access.port == DIR && !access.write;
        EXPECT_EQ(lineLooks, c.lineLooks);
        EXPECT_EQ(fdc.log.reads, 5 * c.readsPerAttempt);
        EXPECT_TRUE(AllBytes(buffer, 0, UNTOUCHED));
        EXPECT_EQ(FddpDrive.cacheValid, 0u);
        TearDown();
    }
}

TEST_F(FloppyTest, AFailureIsRepairedByTheNextAttempt)
{
    for (const FailureCase& c : FAILURE_CASES) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Faulty in the first attempt only.
        fdc.faults = c.faults;
        fdc.faults.attempts = 1;
        std::vector<uint8_t> buffer(2 * SECTOR, UNTOUCHED);
        EXPECT_EQ(Transfer(5 * 36 + 18 + 3, 2, buffer.data()), 1u);
        EXPECT_EQ(fdc.attempts, 2u);
        EXPECT_EQ(SectorMismatch(buffer.data(), 5, 1, 4, 2), "");
        TearDown();
    }
}

TEST_F(FloppyTest, EachWaitGivesUpOnlyAfterItsTimeLimit)
{
    // One tick per access: the status reads just before the reset that
    // begins the second attempt measure the wait that gave up. A wait gives
    // up at its first look after more than its limit has passed: 1 s is 50
    // ticks, so the 51st read.
    const struct {
        const char* name;
        Faults faults;
        uint32_t reads;
    } cases[] = {
        {"reset interrupt", {.silent = Step::Reset}, 51},
        {"RECALIBRATE interrupt", {.silent = Step::Recalibrate}, 51},
        {"SEEK interrupt", {.silent = Step::Seek}, 51},
        {"READ DATA interrupt", {.silent = Step::Read}, 101},
        {"command byte", {.stuckAfter = Step::Reset}, 51},
        {"result byte", {.stuckAfter = Step::Read}, 51},
    };
    for (uint32_t startTick : {0u, 0xFFFFFFE0u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from tick " + Hex(startTick));
            SetUp();
            fdc.faults = c.faults;
            fdc.startTick = startTick;
            fdc.Advance(0);
            uint8_t buffer[SECTOR];
            ASSERT_EQ(Transfer(100, 1, buffer), 0u);
            const Traffic& log = sim::PortLog();
            // The motor bit, then each attempt's reset: the second begins
            // at the fourth write of the register.
            size_t end = 0;
            for (uint32_t dorWrites = 0; end < log.size(); end++) {
                if (log[end].write && log[end].port == DOR && ++dorWrites == 4)
                    break;
            }
            // The polls of the wait that gave up: not those of a wait for the
            // interrupt before it, up to the access that raised it.
            size_t from = 0;
            for (size_t index : fdc.interruptLogIndexes) {
                if (index <= end)
                    from = index;
            }
            uint32_t reads = 0;
            for (size_t i = end; i > from && log[i - 1].port == MSR && !log[i - 1].write; i--)
                reads++;
            EXPECT_EQ(reads, c.reads);
            TearDown();
        }
    }
}

// ---- Disk changes ----

TEST_F(FloppyTest, ASwappedDiskIsReadAfreshNotFromTheCache)
{
    std::vector<uint8_t> buffer(2 * SECTOR, UNTOUCHED);
    ASSERT_EQ(Transfer(40, 2, buffer.data()), 1u);
    EXPECT_EQ(SectorMismatch(buffer.data(), 1, 0, 5, 2, 1), "");
    EXPECT_EQ(FddDiskChanges, 1u);

    fdc.SwapDisk(2);
    sim::PortLog().clear();
    ASSERT_EQ(Transfer(40, 2, buffer.data()), 1u);
    // The line seen, lowered by a step to the other cylinder, and the
    // sectors read again from the new disk.
    EXPECT_EQ(Observed(), LINE_SET + Seek(0, 0) + LINE_CLEAR + Seek(1, 0) + Read(1, 0, 5));
    EXPECT_EQ(SectorMismatch(buffer.data(), 1, 0, 5, 2, 2), "");
    EXPECT_EQ(FddDiskChanges, 2u);

    // The same disk from then on: served from the cache again.
    sim::PortLog().clear();
    ASSERT_EQ(Transfer(41, 1, buffer.data()), 1u);
    EXPECT_EQ(Observed(), LINE_CLEAR);
    EXPECT_EQ(SectorMismatch(buffer.data(), 1, 0, 6, 1, 2), "");
}

TEST_F(FloppyTest, ASwapIsSeenWhereTheHeadIsNotWhereTheDriverLeftIt)
{
    // QEMU's head moves on to cylinder 1 at the end of the root directory's
    // read: the step to cylinder 1 is none there, the step back lowers the line.
    fdc.qemuTrack = true;
    std::vector<uint8_t> buffer(14 * SECTOR, UNTOUCHED);
    ASSERT_EQ(Transfer(19, 14, buffer.data()), 1u);
    fdc.SwapDisk(2);
    sim::PortLog().clear();
    ASSERT_EQ(Transfer(19, 14, buffer.data()), 1u);
    EXPECT_EQ(Observed(), LINE_SET + Seek(1, 0) + LINE_SET + Seek(0, 0) + LINE_CLEAR + Read(0, 1, 2));
    EXPECT_EQ(SectorMismatch(buffer.data(), 0, 1, 2, 14, 2), "");
    EXPECT_EQ(FddDiskChanges, 2u);
}

TEST_F(FloppyTest, WithoutADiskRequestsFailAtOnceUntilOneIsPutIn)
{
    uint8_t scratch[SECTOR];
    ASSERT_EQ(Transfer(40, 1, scratch), 1u);
    fdc.usPerAccess = 10;
    fdc.EjectDisk();
    const uint32_t readsBefore = fdc.log.reads;
    const uint64_t before = fdc.Now();
    std::vector<uint8_t> buffer(SECTOR, UNTOUCHED);

    EXPECT_EQ(Transfer(40, 1, buffer.data()), 0u);
    EXPECT_EQ(FddpTransferSectors(FDD_OPERATION_CHECK, 0, 0, nullptr), 0u);

    // No read is tried on an empty drive (it would wait for an index pulse
    // that never comes): a step each, and the line still set after it.
    EXPECT_EQ(fdc.log.reads, readsBefore);
    EXPECT_LT(fdc.Now() - before, 200000u);
    EXPECT_TRUE(AllBytes(buffer, 0, UNTOUCHED));

    fdc.SwapDisk(3);
    EXPECT_EQ(FddpTransferSectors(FDD_OPERATION_CHECK, 0, 0, nullptr), 1u);
    ASSERT_EQ(Transfer(40, 1, buffer.data()), 1u);
    EXPECT_EQ(SectorMismatch(buffer.data(), 1, 0, 5, 1, 3), "");
}

// ---- The drive's own times ----

TEST_F(FloppyTest, TheFirstReadAfterPowerOnWaitsForTheMotorAndSucceedsAtOnce)
{
    fdc.usPerAccess = 10;
    uint8_t buffer[SECTOR];
    ASSERT_EQ(Transfer(33, 1, buffer), 1u);
    EXPECT_EQ(fdc.log.reads, 1u);
    EXPECT_EQ(fdc.log.failedReads, 0u);
    EXPECT_EQ(fdc.log.readsBeforeSpeed, 0u);
    EXPECT_GE(fdc.Now(), SPIN_UP_US);
    EXPECT_EQ(SectorMismatch(buffer, 0, 1, 16, 1), "");
}

TEST_F(FloppyTest, AMotorTheBootLoaderLeftTurningNeedsNoSpinUp)
{
    // The BIOS notes the motor in its data area: as on, or by a motor-off
    // countdown that has not run out (SeaBIOS keeps only that).
    const struct {
        uint8_t status;
        uint8_t countdown;
    } cases[] = {{0x01, 0x00}, {0x00, 0x25}, {0x01, 0x01}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.status) + " " + Hex(c.countdown));
        SetUp();
        fdc.usPerAccess = 10;
        fdc.headCylinder = 2; // where the boot loader's last read left it
        fdc.MotorAlreadyTurning();
        sim::Memory()[HAL_BIOS_MOTOR_STATUS_ADDRESS] = c.status;
        sim::Memory()[HAL_BIOS_MOTOR_COUNTDOWN_ADDRESS] = c.countdown;
        ASSERT_EQ(FddInitializeDriver(), 1u);
        EXPECT_EQ(DorWrites(), std::vector<uint8_t>{0x10}) << "the reset keeps the motor bit";
        const uint64_t start = fdc.Now();
        uint8_t buffer[SECTOR];
        ASSERT_EQ(Transfer(1, 1, buffer), 1u);
        EXPECT_EQ(fdc.log.failedReads, 0u);
        // Two steps in, one out and one back, the settle and up to a turn.
        EXPECT_LT(fdc.Now() - start, 320000u);
        TearDown();
    }
}

TEST_F(FloppyTest, TheHeadSettlesAfterEveryStepBeforeItReads)
{
    fdc.usPerAccess = 10;
    const uint16_t lbas[] = {0, 36, 37, 72, 2879, 18, 1000, 1001, 1036, 500};
    for (uint16_t lba : lbas) {
        uint8_t buffer[SECTOR];
        ASSERT_EQ(Transfer(lba, 1, buffer), 1u) << lba;
        EXPECT_EQ(SectorMismatch(buffer, lba / 36, lba % 36 / 18, lba % 18 + 1, 1), "") << lba;
    }
    EXPECT_EQ(fdc.log.readsWhileSettling, 0u);
    EXPECT_EQ(fdc.log.failedReads, 0u);
    EXPECT_EQ(fdc.log.recalibrations, 1u);
}

TEST_F(FloppyTest, ARecalibrationThatRunsOutOfStepsIsRepeated)
{
    // 77 steps from cylinder 79 end on cylinder 2: the controller reports
    // an equipment check, and a second recalibration reaches track 0.
    fdc.headCylinder = 79;
    uint8_t buffer[SECTOR];
    ASSERT_EQ(Transfer(0, 1, buffer), 1u);
    EXPECT_EQ(fdc.log.equipmentChecks, 1u);
    EXPECT_EQ(fdc.log.recalibrations, 2u);
    EXPECT_EQ(fdc.attempts, 1u) << "no reset for it";
    EXPECT_EQ(SectorMismatch(buffer, 0, 0, 1, 1), "");
}

TEST_F(FloppyTest, A64KBFileReadACLusterAtATimeCostsAtMostTwiceTheDrivesLimit)
{
    fdc.usPerAccess = 10;
    fdc.MotorAlreadyTurning();
    uint8_t buffer[9 * SECTOR];
    ASSERT_EQ(Transfer(1, 9, buffer), 1u); // the FAT, as at start-up
    const DriveLog before = fdc.log;
    const uint64_t start = fdc.Now();
    std::vector<uint16_t> lbas;
    for (uint16_t lba = 33; lba < 33 + 128; lba++) {
        lbas.push_back(lba);
        ASSERT_EQ(Transfer(lba, 1, buffer), 1u) << lba;
        ASSERT_EQ(SectorMismatch(buffer, lba / 36, lba % 36 / 18, lba % 18 + 1, 1), "") << lba;
    }
    const uint64_t took = fdc.Now() - start;
    EXPECT_LE(took, 2 * DriveLimitUs(lbas)) << took << " us";
    // One read per track side touched (from LBA 33: 8), a step per cylinder.
    EXPECT_EQ(fdc.log.reads - before.reads, 8u);
    EXPECT_EQ(fdc.log.seeks - before.seeks, 4u);
    EXPECT_EQ(fdc.log.recalibrations, before.recalibrations);
    EXPECT_EQ(fdc.log.failedReads, 0u);
}

TEST_F(FloppyTest, TheMotorStopsTwoSecondsAfterTheLastRequestAndSpinsUpForTheNext)
{
    fdc.usPerAccess = 10;
    PsThread* requester = NewThread(THREAD_WAITING);
    uint8_t buffer[SECTOR];
    uint32_t result = 0;
    const FddRequest request = Request(40, 1, buffer, requester, &result);
    ASSERT_EQ(FddpPushRequest(&request), 1u);
    // The service thread runs on, idle, until the motor stops.
    uint64_t servedAt = 0;
    fdc.afterYield = [&] {
        if (FddpRequestCount == 1 && servedAt == 0)
            servedAt = fdc.Now();
        if (servedAt != 0 && !fdc.MotorOn())
            throw StopRunning{};
    };
    EXPECT_THROW(FddpServiceThread(0), StopRunning);
    ASSERT_EQ(result, 1u);
    EXPECT_GE(fdc.Now() - servedAt, 2000000u);
    EXPECT_LE(fdc.Now() - servedAt, 2100000u);
    EXPECT_EQ(fdc.DorValue(), 0x0C) << "the controller stays out of reset";

    // The next read (of another track side: the cache outlives the motor)
    // waits for speed again, and needs no other attempt.
    const uint64_t stopped = fdc.Now();
    requester->state = THREAD_WAITING;
    const FddRequest next = Request(400, 1, buffer, requester, &result);
    ASSERT_EQ(FddpPushRequest(&next), 1u);
    RunServiceThread();
    EXPECT_EQ(result, 1u);
    EXPECT_GE(fdc.Now() - stopped, SPIN_UP_US);
    EXPECT_EQ(fdc.log.readsBeforeSpeed, 0u);
    EXPECT_EQ(fdc.log.reads, 2u);
}

// ---- The service thread ----

TEST_F(FloppyTest, ServiceThreadPerformsARequestAndMakesItsRequesterReady)
{
    PsThread* requester = NewThread(THREAD_WAITING);
    std::vector<uint8_t> buffer(14 * SECTOR, UNTOUCHED);
    uint32_t result = 0xDEAD;
    const FddRequest request = Request(19, 14, buffer.data(), requester, &result);
    ASSERT_EQ(FddpPushRequest(&request), 1u);

    RunServiceThread();

    EXPECT_EQ(result, 1u);
    EXPECT_EQ(requester->state, THREAD_READY);
    EXPECT_EQ(SectorMismatch(buffer.data(), 0, 1, 2, 14), "");
    EXPECT_EQ(Observed(), FirstRequestTo(0, 1) + Read(0, 1, 2));
    EXPECT_EQ(FddpRequestQueue.count, 0);
    EXPECT_EQ(FddpRequestCount, 1u);
}

TEST_F(FloppyTest, ServiceThreadServesInQueueOrderAndReadiesAFailedRequesterToo)
{
    PsThread* first = NewThread(THREAD_WAITING);
    PsThread* second = NewThread(THREAD_WAITING);
    uint8_t firstBuffer[SECTOR];
    std::vector<uint8_t> secondBuffer(SECTOR, UNTOUCHED);
    uint32_t firstResult = 0xDEAD;
    uint32_t secondResult = 0xDEAD;
    const FddRequest requests[] = {
        Request(36 * 7, 1, firstBuffer, first, &firstResult),
        Request(36 * 9 + 20, 1, secondBuffer.data(), second, &secondResult),
    };
    for (const FddRequest& request : requests)
        ASSERT_EQ(FddpPushRequest(&request), 1u);
    // Every attempt of the first request fails: the first from power-on,
    // four after a reset each.
    fdc.faults = {.attempts = 5, .seekMiss = 3};

    RunServiceThread();

    EXPECT_EQ(firstResult, 0u);
    EXPECT_EQ(first->state, THREAD_READY);
    EXPECT_EQ(secondResult, 1u);
    EXPECT_EQ(second->state, THREAD_READY);
    EXPECT_EQ(SectorMismatch(secondBuffer.data(), 9, 1, 3, 1), "");
    EXPECT_EQ(fdc.attempts, 6u);
    EXPECT_EQ(FddpRequestCount, 2u);
}

// ---- Requests ----

class ReadSectorsTest : public FloppyTest {
protected:
    PsThread* self = nullptr;
    uint32_t stateAtYield = 0;
    bool interruptsAtYield = false;
    uint32_t queuedAtYield = 0;
    FddRequest requestAtYield = {};
    bool serving = false;

    void SetUp() override
    {
        FloppyTest::SetUp();
        self = NewThread(THREAD_RUNNING);
        currentThread = self;
    }

    // The requester's yield lets the service thread run until it has served
    // the request and yields with its queue empty (it also yields while it
    // waits for the drive).
    void ServeOnYield()
    {
        fdc.afterYield = [this] {
            if (serving) {
                if (self->state == THREAD_READY && FddpRequestQueue.count == 0)
                    throw StopRunning{};
                return;
            }
            stateAtYield = self->state;
            interruptsAtYield = sim::InterruptsEnabled();
            queuedAtYield = FddpRequestQueue.count;
            requestAtYield = FddpRequestQueue.items[FddpRequestQueue.readIndex];
            serving = true;
            EXPECT_THROW(FddpServiceThread(0), StopRunning);
            serving = false;
        };
    }
};

TEST_F(ReadSectorsTest, RequesterWaitsUntilServedAndGetsItsSectors)
{
    ServeOnYield();
    std::vector<uint8_t> buffer(9 * SECTOR, UNTOUCHED);

    EXPECT_EQ(FddReadSectors(1, 9, buffer.data()), 1u);

    EXPECT_EQ(stateAtYield, THREAD_WAITING);
    EXPECT_TRUE(interruptsAtYield) << "the critical section must be left before the yield";
    EXPECT_EQ(queuedAtYield, 1u);
    EXPECT_EQ(requestAtYield.operation, FDD_OPERATION_READ);
    EXPECT_EQ(requestAtYield.lba, 1);
    EXPECT_EQ(requestAtYield.count, 9);
    EXPECT_EQ(requestAtYield.buffer, Address(buffer.data()));
    EXPECT_EQ(requestAtYield.requester, self);
    EXPECT_NE(requestAtYield.result, nullptr);
    EXPECT_EQ(self->state, THREAD_READY);
    EXPECT_EQ(SectorMismatch(buffer.data(), 0, 0, 2, 9), "");
    EXPECT_TRUE(AllBytes(buffer, 9 * SECTOR, UNTOUCHED));
    EXPECT_TRUE(sim::InterruptsEnabled());
}

TEST_F(ReadSectorsTest, AFailedTransferReturnsZeroAndStillResumesTheRequester)
{
    ServeOnYield();
    fdc.faults.readSt0 = 0x40;
    uint8_t buffer[SECTOR];
    EXPECT_EQ(FddReadSectors(40, 1, buffer), 0u);
    EXPECT_EQ(stateAtYield, THREAD_WAITING);
    EXPECT_EQ(self->state, THREAD_READY);
    EXPECT_EQ(fdc.attempts, 5u);
}

TEST_F(ReadSectorsTest, RequestsOnTheDiskAndWithinATrackSideAreRead)
{
    const struct {
        uint16_t lba;
        uint8_t count;
    } cases[] = {{0, 18}, {17, 1}, {18, 18}, {2862, 18}, {2879, 1}, {100, 0}};
    ServeOnYield();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lba);
        self->state = THREAD_RUNNING;
        std::vector<uint8_t> buffer(c.count * SECTOR + 16, UNTOUCHED);
        EXPECT_EQ(FddReadSectors(c.lba, c.count, buffer.data()), 1u);
        EXPECT_EQ(SectorMismatch(buffer.data(), c.lba / 36, c.lba % 36 / 18, c.lba % 18 + 1, c.count), "");
        EXPECT_TRUE(AllBytes(buffer, c.count * SECTOR, UNTOUCHED));
    }
    EXPECT_EQ(FddpRequestCount, 6u);
}

TEST_F(ReadSectorsTest, RequestsThatLeaveTheDiskOrTheirTrackSideAreRefusedAtOnce)
{
    const struct {
        uint16_t lba;
        uint8_t count;
    } cases[] = {
        {2879, 2},  // past the end of the disk
        {2880, 1},  // beyond the last sector
        {2880, 0},  // no such track side to read
        {0xFFFF, 1},
        {17, 2},    // into head 1
        {28, 9},    // from sector 11 to 19
        {0, 19},    // more than a track side
        {0, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lba) + " x " + std::to_string(c.count));
        std::vector<uint8_t> buffer(255 * SECTOR, UNTOUCHED);
        EXPECT_EQ(FddReadSectors(c.lba, c.count, buffer.data()), 0u);
        EXPECT_EQ(self->state, THREAD_RUNNING);
        EXPECT_EQ(FddpRequestQueue.count, 0);
        EXPECT_TRUE(AllBytes(buffer, 0, UNTOUCHED));
    }
    EXPECT_EQ(sim::YieldCount(), 0u);
    EXPECT_TRUE(sim::PortLog().empty());
}

TEST_F(ReadSectorsTest, AWriteRequesterWaitsUntilServedAndGetsWhatHappened)
{
    // The line set at power-on counts as a change: a requester that knew
    // the count before it is refused, one that knew it after is served.
    const struct {
        uint32_t known;
        uint32_t result;
    } cases[] = {{0, FDD_WRITE_DISK_CHANGED}, {1, FDD_WRITE_DONE}};
    ServeOnYield();
    std::vector<uint8_t> bytes(3 * SECTOR);
    for (size_t k = 0; k < bytes.size(); k++)
        bytes[k] = static_cast<uint8_t>(k * 7 + 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.known);
        self->state = THREAD_RUNNING;
        EXPECT_EQ(FddWriteSectors(52, 3, bytes.data(), c.known), c.result);
        EXPECT_EQ(stateAtYield, THREAD_WAITING);
        EXPECT_EQ(requestAtYield.operation, FDD_OPERATION_WRITE);
        EXPECT_EQ(requestAtYield.lba, 52);
        EXPECT_EQ(requestAtYield.count, 3);
        EXPECT_EQ(requestAtYield.buffer, Address(bytes.data()));
        EXPECT_EQ(requestAtYield.diskChanges, c.known);
        EXPECT_EQ(self->state, THREAD_READY);
    }
    EXPECT_EQ(FddDiskChanges, 1u);
    EXPECT_EQ(fdc.log.writes, 2u) << "sectors 17 and 18 of head 0, then 1 of head 1";
    std::vector<uint8_t> onDisk;
    for (uint32_t lba = 52; lba < 55; lba++) {
        const std::vector<uint8_t> sector = fdc.DiskSector(lba);
        onDisk.insert(onDisk.end(), sector.begin(), sector.end());
    }
    EXPECT_EQ(onDisk, bytes);
}

TEST_F(ReadSectorsTest, WritesThatLeaveTheDiskAreRefusedAtOnce)
{
    const struct {
        uint16_t lba;
        uint8_t count;
    } cases[] = {{2879, 2}, {2880, 1}, {0xFFFF, 1}, {0xFFFF, 0}, {2700, 255}};
    const std::vector<uint8_t> bytes(255 * SECTOR, UNTOUCHED);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lba) + " x " + std::to_string(c.count));
        EXPECT_EQ(FddWriteSectors(c.lba, c.count, bytes.data(), 0), FDD_WRITE_FAILED);
        EXPECT_EQ(self->state, THREAD_RUNNING);
        EXPECT_EQ(FddpRequestQueue.count, 0);
    }
    EXPECT_EQ(sim::YieldCount(), 0u);
    EXPECT_TRUE(sim::PortLog().empty());
}

TEST_F(ReadSectorsTest, TheThirtyThirdRequestFindsTheQueueFullAndReturnsAtOnce)
{
    PsThread* other = NewThread(THREAD_WAITING);
    uint8_t otherBuffer[SECTOR];
    uint32_t otherResult = 0;
    for (int i = 0; i < 32; i++) {
        const FddRequest request = Request(static_cast<uint16_t>(i), 1, otherBuffer, other, &otherResult);
        ASSERT_EQ(FddpPushRequest(&request), 1u) << i;
    }
    std::vector<uint8_t> buffer(SECTOR, UNTOUCHED);

    EXPECT_EQ(FddReadSectors(40, 1, buffer.data()), 0u);

    EXPECT_EQ(self->state, THREAD_RUNNING);
    EXPECT_EQ(sim::YieldCount(), 0u);
    EXPECT_EQ(FddpRequestQueue.count, 32);
    EXPECT_TRUE(AllBytes(buffer, 0, UNTOUCHED));
    EXPECT_TRUE(sim::PortLog().empty());
    EXPECT_TRUE(sim::InterruptsEnabled());
    FddRequest oldest;
    ASSERT_EQ(FddpPopRequest(&oldest), 1u);
    EXPECT_EQ(oldest.lba, 0);
}

TEST_F(ReadSectorsTest, QueueHandsRequestsOutInOrderAcrossTheWrap)
{
    uint32_t result = 0;
    FddRequest taken;
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 20; i++) {
            const FddRequest request = Request(static_cast<uint16_t>(round * 100 + i), 1, nullptr, self, &result);
            ASSERT_EQ(FddpPushRequest(&request), 1u);
        }
        for (int i = 0; i < 20; i++) {
            ASSERT_EQ(FddpPopRequest(&taken), 1u);
            EXPECT_EQ(taken.lba, round * 100 + i);
        }
    }
    EXPECT_EQ(FddpPopRequest(&taken), 0u);
}

// ---- Start-up ----

TEST_F(FloppyTest, InitializeHoldsTheControllerInResetAndStartsTheServiceThread)
{
    sim::SetInterruptsEnabled(false);
    ASSERT_EQ(FddInitializeDriver(), 1u);

    EXPECT_EQ(sim::PortLog(), Traffic{W(DOR, 0x00)});
    EXPECT_EQ(processCount, 1u);
    ASSERT_NE(processList, nullptr);
    PsThread* thread = processList->firstThread;
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->next, nullptr);
    EXPECT_EQ(thread->entry, Address(reinterpret_cast<void*>(FddpServiceThread)));
    EXPECT_EQ(thread->argument, 0u);
    EXPECT_EQ(thread->stackSize, 0x10000u);
    EXPECT_EQ(thread->reapOnExit, 0u);
    EXPECT_EQ(thread->state, THREAD_READY);
    EXPECT_EQ(sim::YieldCount(), 0u);
    EXPECT_FALSE(sim::InterruptsEnabled());
}

TEST_F(FloppyTest, InitializeFailsWhenThePoolCannotHoldTheProcessOrTheThread)
{
    std::vector<void*> blocks;
    while (void* block = MmkAllocateMemory(MM_BLOCK_BYTES))
        blocks.push_back(block);
    EXPECT_EQ(FddInitializeDriver(), 0u) << "no room for the process";
    EXPECT_EQ(processCount, 0u);

    MmkFreeMemory(blocks.back()); // room for the process record only
    EXPECT_EQ(FddInitializeDriver(), 0u) << "no room for the thread";
    EXPECT_EQ(processCount, 1u);
}
