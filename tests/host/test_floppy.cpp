// The floppy driver against the model of the 765 controller and DMA channel
// 2 (sim/floppy_controller.h): the transfer and its retry, the service
// thread, the request queue and start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/floppy.h"
#include "tests/host/sim/floppy_test.h"
#include "tests/host/sim/floppy_traffic.h"

using namespace sim::floppy;
using sim::R;
using sim::Traffic;
using sim::W;

// ---- The transfer ----

TEST_F(FloppyTest, LbaSelectsCylinderHeadAndTheSectorsCopied)
{
    const struct {
        uint16_t lba;
        uint8_t count;
        uint8_t cylinder;
        uint8_t head;
        uint8_t sector;
    } cases[] = {
        {1, 9, 0, 0, 2},      // the first FAT
        {19, 14, 0, 1, 2},    // the root directory
        {33, 1, 0, 1, 16},    // the first data cluster
        {36, 1, 1, 0, 1},     // the first sector of cylinder 1
        {2879, 1, 79, 1, 18}, // the last sector of the disk
        {54, 18, 1, 1, 1},    // a whole track side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lba);
        sim::PortLog().clear();
        std::vector<uint8_t> buffer(c.count * SECTOR + 64, UNTOUCHED);
        EXPECT_EQ(FddpTransferSectors(FDD_OPERATION_READ, c.lba, c.count, buffer.data()), 1u);
        EXPECT_EQ(Observed(), SuccessfulAttempt(c.cylinder, c.head));
        EXPECT_EQ(SectorMismatch(buffer.data(), c.cylinder, c.head, c.sector, c.count), "");
        EXPECT_TRUE(AllBytes(buffer, c.count * SECTOR, UNTOUCHED)) << "copied past count sectors";
    }
}

TEST_F(FloppyTest, CountZeroRunsTheWholeSequenceAndCopiesNothing)
{
    std::vector<uint8_t> buffer(SECTOR, UNTOUCHED);
    EXPECT_EQ(FddpTransferSectors(FDD_OPERATION_READ, 37, 0, buffer.data()), 1u);
    EXPECT_EQ(Observed(), SuccessfulAttempt(1, 0));
    EXPECT_TRUE(AllBytes(buffer, 0, UNTOUCHED));
}

TEST_F(FloppyTest, OperationsOtherThanReadAreRefusedWithoutTouchingTheHardware)
{
    for (uint32_t operation : {FDD_OPERATION_WRITE, 2u}) {
        std::vector<uint8_t> buffer(SECTOR, UNTOUCHED);
        EXPECT_EQ(FddpTransferSectors(operation, 1, 1, buffer.data()), 0u) << operation;
        EXPECT_TRUE(sim::PortLog().empty()) << operation;
        EXPECT_TRUE(AllBytes(buffer, 0, UNTOUCHED)) << operation;
    }
}

namespace {

// A transfer that fails: which faults, and the traffic of one failed
// attempt (the driver makes two).
struct FailureCase {
    const char* name;
    Faults faults;
    Traffic attempt;
};

// Cylinder 5, head 1 throughout.
std::vector<FailureCase> FailureCases()
{
    const Traffic start = StartTraffic();
    const Traffic recalibrated = start + RECALIBRATE_COMMAND + RECALIBRATE_STATUS;
    const Traffic sought = recalibrated + SeekCommand(5, 1) + SeekStatus(5, 1);
    const Traffic readSent = sought + DMA_PROGRAM + ReadCommand(5, 1);
    std::vector<FailureCase> cases;
    auto add = [&](const char* name, auto setFault, const Traffic& attempt) {
        Faults faults;
        setFault(faults);
        cases.push_back({name, faults, attempt + MOTOR_OFF});
    };
    add("abnormal end of the read", [](Faults& f) { f.readSt0 = 0x40; }, readSent + ReadResult(5, 1, 0x64));
    add("invalid command", [](Faults& f) { f.readSt0 = 0x80; }, readSent + ReadResult(5, 1, 0xA4));
    add("data CRC error in ST1", [](Faults& f) { f.readSt1 = 0x20; }, readSent + ReadResult(5, 1, 0x24, 0x20));
    add("missing address mark in ST1", [](Faults& f) { f.readSt1 = 0x01; }, readSent + ReadResult(5, 1, 0x24, 0x01));
    add("data field CRC error in ST2", [](Faults& f) { f.readSt2 = 0x20; }, readSent + ReadResult(5, 1, 0x24, 0, 0x20));
    add("deleted sector in ST2", [](Faults& f) { f.readSt2 = 0x40; }, readSent + ReadResult(5, 1, 0x24, 0, 0x40));
    add("seek to the wrong cylinder", [](Faults& f) { f.seekMiss = 1; },
        recalibrated + SeekCommand(5, 1) + Traffic{W(DATA, 0x08), R(DATA, 0x24), R(DATA, 6)});
    add("seek ended abnormally", [](Faults& f) { f.seekSt0 = 0x40; },
        recalibrated + SeekCommand(5, 1) + Traffic{W(DATA, 0x08), R(DATA, 0x64), R(DATA, 5)});
    add("recalibration without track 0", [](Faults& f) { f.recalibrateSt0 = 0x70; },
        start + RECALIBRATE_COMMAND + Traffic{W(DATA, 0x08), R(DATA, 0x70), R(DATA, 0)});
    add("recalibration ending off cylinder 0", [](Faults& f) { f.recalibrateCylinder = 2; },
        start + RECALIBRATE_COMMAND + Traffic{W(DATA, 0x08), R(DATA, 0x20), R(DATA, 2)});
    add("no interrupt after the reset", [](Faults& f) { f.silent = Step::Reset; }, {W(DOR, 0x1C)});
    add("no interrupt after RECALIBRATE", [](Faults& f) { f.silent = Step::Recalibrate; }, start + RECALIBRATE_COMMAND);
    add("no interrupt after SEEK", [](Faults& f) { f.silent = Step::Seek; }, recalibrated + SeekCommand(5, 1));
    add("no interrupt after READ DATA", [](Faults& f) { f.silent = Step::Read; }, readSent);
    add("an interrupt before SEEK's last byte", [](Faults& f) { f.early = Step::Seek; }, recalibrated + SeekCommand(5, 1));
    add("status never ready after the reset", [](Faults& f) { f.stuckAfter = Step::Reset; }, {W(DOR, 0x1C)});
    add("result phase never ready", [](Faults& f) { f.stuckAfter = Step::Read; }, readSent);
    return cases;
}

} // namespace

TEST_F(FloppyTest, FailuresAreRetriedOnceFromTheResetAndEndInReset)
{
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        fdc.faults = c.faults;
        fdc.attempts = 0;
        sim::PortLog().clear();
        std::vector<uint8_t> buffer(2 * SECTOR, UNTOUCHED);
        EXPECT_EQ(FddpTransferSectors(FDD_OPERATION_READ, 5 * 36 + 18 + 3, 2, buffer.data()), 0u);
        EXPECT_EQ(Observed(), c.attempt + c.attempt);
        EXPECT_EQ(DorWrites(), (std::vector<uint8_t>{0x1C, 0x00, 0x1C, 0x00}));
        EXPECT_EQ(sim::PortLog().back(), W(DOR, 0x00));
        EXPECT_TRUE(AllBytes(buffer, 0, UNTOUCHED));
    }
}

TEST_F(FloppyTest, AFirstFailureIsRepairedByTheRetry)
{
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        fdc.faults = c.faults;
        fdc.faults.attempts = 1;
        fdc.attempts = 0;
        sim::PortLog().clear();
        std::vector<uint8_t> buffer(2 * SECTOR, UNTOUCHED);
        EXPECT_EQ(FddpTransferSectors(FDD_OPERATION_READ, 5 * 36 + 18 + 3, 2, buffer.data()), 1u);
        EXPECT_EQ(Observed(), c.attempt + SuccessfulAttempt(5, 1));
        EXPECT_EQ(SectorMismatch(buffer.data(), 5, 1, 4, 2), "");
    }
}

TEST_F(FloppyTest, EachWaitGivesUpOnlyAfterItsTimeLimit)
{
    // One tick per status read: the reads just before the reset that ends
    // the first attempt measure the wait that gave up. A wait gives up at
    // its first look after more than its limit has passed: 1 s is 50 ticks,
    // so the 51st read.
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
            fdc.faults = c.faults;
            fdc.attempts = 0;
            tickCount = startTick;
            sim::PortLog().clear();
            uint8_t buffer[SECTOR];
            ASSERT_EQ(FddpTransferSectors(FDD_OPERATION_READ, 100, 1, buffer), 0u);
            const Traffic& log = sim::PortLog();
            size_t end = 0;
            while (end < log.size() && !(log[end] == W(DOR, 0x00)))
                end++;
            uint32_t reads = 0;
            for (size_t i = end; i > 0 && log[i - 1].port == MSR && !log[i - 1].write; i--)
                reads++;
            EXPECT_EQ(reads, c.reads);
        }
    }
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
    EXPECT_EQ(Observed(), SuccessfulAttempt(0, 1));
    EXPECT_EQ(FddpRequestQueue.count, 0);
    EXPECT_EQ(FddpRequestCount, 1u);
    EXPECT_EQ(sim::YieldCount(), 1u);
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
    // Both attempts of the first request fail.
    fdc.faults = {.attempts = 2, .seekMiss = 3};

    RunServiceThread();

    EXPECT_EQ(firstResult, 0u);
    EXPECT_EQ(first->state, THREAD_READY);
    EXPECT_EQ(secondResult, 1u);
    EXPECT_EQ(second->state, THREAD_READY);
    EXPECT_EQ(SectorMismatch(secondBuffer.data(), 9, 1, 3, 1), "");
    const Traffic failed = StartTraffic() + RECALIBRATE_COMMAND + RECALIBRATE_STATUS + SeekCommand(7, 0) +
                           Traffic{W(DATA, 0x08), R(DATA, 0x20), R(DATA, 10)} + MOTOR_OFF;
    EXPECT_EQ(Observed(), failed + failed + SuccessfulAttempt(9, 1));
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

    // The requester's yield lets the service thread run until its queue is
    // empty again.
    void ServeOnYield()
    {
        sim::SetYieldHook([this] {
            if (serving)
                throw StopRunning{};
            stateAtYield = self->state;
            interruptsAtYield = sim::InterruptsEnabled();
            queuedAtYield = FddpRequestQueue.count;
            requestAtYield = FddpRequestQueue.items[FddpRequestQueue.readIndex];
            serving = true;
            EXPECT_THROW(FddpServiceThread(0), StopRunning);
            serving = false;
        });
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
    EXPECT_EQ(sim::YieldCount(), 2u); // the requester's, then the service thread's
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
    EXPECT_EQ(fdc.attempts, 2u);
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
