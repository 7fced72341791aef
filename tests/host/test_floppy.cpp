// The floppy driver against a model of the 765 controller and of DMA
// channel 2 of the 8237, built from the controller's manual and from what
// QEMU and Bochs do: the main status register, the command and result
// phases, the interrupt line, the byte-pointer flip-flop and the transfer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/floppy.h"
#include "tests/host/task_test.h"

namespace {

using sim::PortAccess;
using Traffic = std::vector<PortAccess>;

constexpr uint16_t DOR = 0x3F2;
constexpr uint16_t MSR = 0x3F4;
constexpr uint16_t DATA = 0x3F5;
constexpr uint16_t CCR = 0x3F7;
constexpr uint32_t SECTOR = 512;
constexpr uint32_t TRACK_BYTES = 18 * SECTOR;

// The steps of one attempt that end with an interrupt.
enum class Step { None, Reset, Recalibrate, Seek, Read };

// What the disk holds: every byte names its cylinder, head, sector and
// offset, so a copy from the wrong place shows.
uint8_t SectorByte(uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t offset)
{
    return static_cast<uint8_t>(offset + sector * 37 + head * 101 + cylinder * 13);
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Faults of the controller. They show in its first `attempts` attempts (an
// attempt begins each time the controller leaves reset).
struct Faults {
    uint32_t attempts = 99;
    Step silent = Step::None;      // this step's interrupt never comes
    Step early = Step::None;       // an interrupt on the step's first byte instead of at its end
    Step stuckAfter = Step::None;  // from this step on the status register shows no RQM
    uint8_t recalibrateSt0 = 0x20; // after RECALIBRATE
    uint8_t recalibrateCylinder = 0;
    uint8_t seekMiss = 0; // added to the cylinder a seek reaches
    uint8_t seekSt0 = 0;  // or-ed into the status after SEEK
    uint8_t readSt0 = 0;           // or-ed into the READ DATA result
    uint8_t readSt1 = 0;
    uint8_t readSt2 = 0;
};

class FakeController {
public:
    Faults faults;
    uint32_t ticksPerStatusRead = 1; // time that passes while the driver polls
    std::vector<std::string> violations;
    uint32_t attempts = 0;

    void Install()
    {
        sim::SetPortWriter([this](uint16_t port, uint8_t value) { Write(port, value); });
        sim::SetPortReader([this](uint16_t port) { return Read(port); });
    }

private:
    uint8_t dor = 0;
    uint8_t dataRate = 0x02; // 250 kbit/s until the driver sets it
    std::vector<uint8_t> command;
    std::deque<uint8_t> results;
    uint32_t resetStatuses = 0;
    bool seekStatus = false;
    uint8_t seekSt0 = 0;
    uint8_t cylinder = 0x33;
    bool interruptLine = false;
    bool stuck = false;
    // DMA channel 2; the flip-flop left set, as a careless BIOS might.
    bool flipFlop = true;
    bool dmaMasked = true;
    uint8_t dmaMode = 0;
    uint8_t dmaPage = 0x55;
    uint16_t dmaAddress = 0x5555;
    uint16_t dmaCount = 0x5555;

    bool Faulty() const { return attempts <= faults.attempts; }
    bool InReset() const { return (dor & 0x04) == 0; }

    static Step StepOf(uint8_t code)
    {
        switch (code) {
        case 0x07: return Step::Recalibrate;
        case 0x0F: return Step::Seek;
        case 0xE6: return Step::Read;
        default: return Step::None;
        }
    }

    static size_t CommandLength(uint8_t code)
    {
        switch (code) {
        case 0x03: return 3; // SPECIFY
        case 0x07: return 2; // RECALIBRATE
        case 0x08: return 1; // SENSE INTERRUPT STATUS
        case 0x0F: return 3; // SEEK
        case 0xE6: return 9; // READ DATA
        default: return 0;
        }
    }

    void Interrupt()
    {
        interruptLine = true;
        FddpHandleInterrupt();
    }

    // The end of a step. The 8259 is edge-triggered: while the line is
    // still high from an unacknowledged interrupt, no new one arrives.
    void Complete(Step step)
    {
        if (Faulty() && step != Step::None && faults.stuckAfter == step)
            stuck = true;
        if (Faulty() && (faults.silent == step || faults.early == step))
            return;
        if (!interruptLine)
            Interrupt();
    }

    void Write(uint16_t port, uint8_t value)
    {
        switch (port) {
        case DOR: {
            const bool wasInReset = InReset();
            dor = value;
            if (InReset()) {
                command.clear();
                results.clear();
                resetStatuses = 0;
                seekStatus = false;
                interruptLine = false;
                stuck = false;
            } else if (wasInReset) {
                attempts++;
                resetStatuses = 4;
                Complete(Step::Reset);
            }
            break;
        }
        case CCR: dataRate = value; break;
        case DATA: CommandByte(value); break;
        case 0x0A:
            if ((value & 3) == 2)
                dmaMasked = (value & 4) != 0;
            break;
        case 0x0B:
            if ((value & 3) == 2)
                dmaMode = value;
            break;
        case 0x0C: flipFlop = false; break;
        case 0x04: Load(dmaAddress, value); break;
        case 0x05: Load(dmaCount, value); break;
        case 0x81: dmaPage = value; break;
        default: violations.push_back("write to port " + Hex(port));
        }
    }

    void Load(uint16_t& reg, uint8_t value)
    {
        reg = flipFlop ? static_cast<uint16_t>((reg & 0x00FF) | value << 8) : static_cast<uint16_t>((reg & 0xFF00) | value);
        flipFlop = !flipFlop;
    }

    uint8_t Read(uint16_t port)
    {
        if (port == MSR) {
            tickCount += ticksPerStatusRead;
            if (InReset())
                violations.push_back("status register read in reset");
            if (stuck)
                return 0x10;
            return results.empty() ? 0x80 : 0xD0;
        }
        if (port == DATA) {
            if (results.empty() || stuck) {
                violations.push_back("data register read outside a result phase");
                return 0xFF;
            }
            const uint8_t value = results.front();
            results.pop_front();
            if (results.empty())
                interruptLine = false;
            return value;
        }
        violations.push_back("read of port " + Hex(port));
        return 0xFF;
    }

    void CommandByte(uint8_t value)
    {
        if (InReset())
            violations.push_back("command byte in reset");
        if (!results.empty() || stuck)
            violations.push_back("command byte " + Hex(value) + " while a result phase is pending");
        command.push_back(value);
        const size_t length = CommandLength(command[0]);
        if (length == 0) {
            violations.push_back("unknown command " + Hex(command[0]));
            command.clear();
            return;
        }
        if (command.size() == 1 && Faulty() && faults.early != Step::None && faults.early == StepOf(value))
            Interrupt();
        if (command.size() < length)
            return;
        Execute();
        command.clear();
    }

    void Execute()
    {
        switch (command[0]) {
        case 0x08:
            interruptLine = false;
            if (resetStatuses > 0) {
                results = {static_cast<uint8_t>(0xC0 | (4 - resetStatuses)), 0};
                resetStatuses--;
            } else if (seekStatus) {
                results = {seekSt0, cylinder};
                seekStatus = false;
            } else {
                results = {0x80};
            }
            break;
        case 0x03:
            if (command[1] != 0xDF || command[2] != 0x02)
                violations.push_back("unexpected SPECIFY");
            break;
        case 0x07:
            if (command[1] != 0)
                violations.push_back("RECALIBRATE of another drive");
            cylinder = Faulty() ? faults.recalibrateCylinder : 0;
            seekSt0 = Faulty() ? faults.recalibrateSt0 : 0x20;
            seekStatus = true;
            Complete(Step::Recalibrate);
            break;
        case 0x0F:
            cylinder = static_cast<uint8_t>(command[2] + (Faulty() ? faults.seekMiss : 0));
            seekSt0 = static_cast<uint8_t>(0x20 | (command[1] & 0x04) | (Faulty() ? faults.seekSt0 : 0)); // Bochs sets the head bit
            seekStatus = true;
            Complete(Step::Seek);
            break;
        case 0xE6: ReadData(); break;
        }
    }

    void ReadData()
    {
        const uint8_t c = command[2];
        const uint8_t h = command[3];
        const uint8_t r = command[4];
        if (command[1] != h * 4 || command[5] != 2 || command[6] != 18 || command[7] != 0x1B || command[8] != 0xFF)
            violations.push_back("unexpected READ DATA parameters");
        if ((dor & 0x18) != 0x18)
            violations.push_back("READ DATA with DMA or the motor off");
        // QEMU sets the seek-end bit on head-1 reads.
        uint8_t st0 = static_cast<uint8_t>((h != 0 ? 0x20 : 0) | h << 2);
        uint8_t st1 = 0;
        uint8_t st2 = 0;
        if (dataRate != 0x00) {
            st0 = static_cast<uint8_t>(0x40 | h << 2); // missing address mark at a wrong rate
            st1 = 0x01;
        } else if (c != cylinder) {
            st0 = static_cast<uint8_t>(0x40 | h << 2); // no such sector here
            st1 = 0x04;
        } else if (dmaMasked || dmaMode != 0x46) {
            st0 = static_cast<uint8_t>(0x40 | h << 2); // nobody takes the data: overrun
            st1 = 0x10;
        } else {
            Transfer(c, h, r);
        }
        if (Faulty()) {
            st0 |= faults.readSt0;
            st1 |= faults.readSt1;
            st2 |= faults.readSt2;
        }
        results = {st0, st1, st2, c, h, 18, 2};
        Complete(Step::Read);
    }

    // Sectors from r on, until the terminal count or the end of the track
    // side; then the channel masks itself (no auto-initialisation).
    void Transfer(uint8_t c, uint8_t h, uint8_t r)
    {
        const uint32_t address = static_cast<uint32_t>(dmaPage) << 16 | dmaAddress;
        const uint32_t bytes = dmaCount + 1u;
        for (uint32_t k = 0; k < bytes && r + k / SECTOR <= 18; k++)
            sim::Memory()[address + k] = SectorByte(c, h, r + k / SECTOR, k % SECTOR);
        dmaMasked = true;
    }
};

PortAccess W(uint16_t port, uint8_t value) { return {port, value, true}; }
PortAccess R(uint16_t port, uint8_t value) { return {port, value, false}; }

Traffic operator+(Traffic a, const Traffic& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The port traffic that the design fixes: every access but the polls of
// the status register.
Traffic Observed()
{
    Traffic traffic;
    for (const PortAccess& access : sim::PortLog()) {
        if (access.write || access.port != MSR)
            traffic.push_back(access);
    }
    return traffic;
}

std::vector<uint8_t> DorWrites()
{
    std::vector<uint8_t> values;
    for (const PortAccess& access : sim::PortLog()) {
        if (access.write && access.port == DOR)
            values.push_back(access.value);
    }
    return values;
}

// Out of reset, the four statuses of the reset, data rate, SPECIFY.
Traffic StartTraffic()
{
    Traffic traffic = {W(DOR, 0x1C)};
    for (uint8_t drive = 0; drive < 4; drive++)
        traffic = traffic + Traffic{W(DATA, 0x08), R(DATA, static_cast<uint8_t>(0xC0 | drive)), R(DATA, 0x00)};
    return traffic + Traffic{W(CCR, 0x00), W(DATA, 0x03), W(DATA, 0xDF), W(DATA, 0x02)};
}

const Traffic RECALIBRATE_COMMAND = {W(DATA, 0x07), W(DATA, 0x00)};
const Traffic RECALIBRATE_STATUS = {W(DATA, 0x08), R(DATA, 0x20), R(DATA, 0x00)};

Traffic SeekCommand(uint8_t cylinder, uint8_t head)
{
    return {W(DATA, 0x0F), W(DATA, static_cast<uint8_t>(head * 4)), W(DATA, cylinder)};
}

Traffic SeekStatus(uint8_t cylinder, uint8_t head)
{
    return {W(DATA, 0x08), R(DATA, static_cast<uint8_t>(0x20 | head << 2)), R(DATA, cylinder)};
}

const Traffic DMA_PROGRAM = {
    W(0x0A, 0x06), W(0x0B, 0x46), W(0x0C, 0x00), W(0x04, 0x00), W(0x04, 0x00),
    W(0x81, 0x00), W(0x0C, 0x00), W(0x05, 0xFF), W(0x05, 0x23), W(0x0A, 0x02),
};

Traffic ReadCommand(uint8_t cylinder, uint8_t head)
{
    return {
        W(DATA, 0xE6), W(DATA, static_cast<uint8_t>(head * 4)), W(DATA, cylinder), W(DATA, head), W(DATA, 0x01),
        W(DATA, 0x02), W(DATA, 0x12), W(DATA, 0x1B), W(DATA, 0xFF),
    };
}

Traffic ReadResult(uint8_t cylinder, uint8_t head, uint8_t st0, uint8_t st1 = 0, uint8_t st2 = 0)
{
    return {R(DATA, st0), R(DATA, st1), R(DATA, st2), R(DATA, cylinder), R(DATA, head), R(DATA, 18), R(DATA, 2)};
}

uint8_t NormalSt0(uint8_t head) { return static_cast<uint8_t>(head != 0 ? 0x24 : 0x00); }

const Traffic MOTOR_OFF = {W(DOR, 0x00)};

Traffic SuccessfulAttempt(uint8_t cylinder, uint8_t head)
{
    return StartTraffic() + RECALIBRATE_COMMAND + RECALIBRATE_STATUS + SeekCommand(cylinder, head) +
           SeekStatus(cylinder, head) + DMA_PROGRAM + ReadCommand(cylinder, head) +
           ReadResult(cylinder, head, NormalSt0(head)) + MOTOR_OFF;
}

// "" when buffer holds count sectors of the disk from cylinder, head,
// sector on; otherwise where it first differs.
std::string SectorMismatch(const uint8_t* buffer, uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t count)
{
    for (uint32_t k = 0; k < count * SECTOR; k++) {
        const uint8_t wanted = SectorByte(cylinder, head, sector + k / SECTOR, k % SECTOR);
        if (buffer[k] != wanted)
            return "byte " + std::to_string(k) + " is " + Hex(buffer[k]) + ", not " + Hex(wanted);
    }
    return "";
}

bool AllBytes(const std::vector<uint8_t>& bytes, size_t from, uint8_t value)
{
    for (size_t i = from; i < bytes.size(); i++) {
        if (bytes[i] != value)
            return false;
    }
    return true;
}

constexpr uint8_t UNTOUCHED = 0xEE;

// The body of a requesting thread; the tests act for it.
uint32_t Requester(uint32_t) { return 0; }

class FloppyTest : public TaskTest {
protected:
    FakeController fdc;

    void SetUp() override
    {
        TaskTest::SetUp();
        std::memset(&FddpRequestQueue, 0, sizeof FddpRequestQueue);
        FddpRequestCount = 0;
        // Whatever an earlier track left in the DMA buffer.
        std::memset(sim::Memory() + HAL_DMA_BUFFER_ADDRESS, 0xA5, TRACK_BYTES);
        fdc.Install();
        // The service thread runs with interrupts enabled.
        sim::SetInterruptsEnabled(true);
    }

    void TearDown() override
    {
        EXPECT_EQ(fdc.violations, std::vector<std::string>{});
        TaskTest::TearDown();
    }

    static PsThread* NewThread(uint32_t state)
    {
        PsProcess* process;
        EXPECT_EQ(PskCreateProcess(&process), 1u);
        PsThread* thread;
        EXPECT_EQ(PskCreateThread(&thread, process, Requester, 0, 0x1000, 0), 1u);
        thread->state = state;
        return thread;
    }

    static FddRequest Request(uint16_t lba, uint8_t count, void* buffer, PsThread* requester, uint32_t* result)
    {
        return {FDD_OPERATION_READ, lba, count, Address(buffer), requester, result};
    }

    // Runs the service thread until it finds the queue empty and yields.
    static void RunServiceThread()
    {
        sim::SetYieldHook([] { throw StopRunning{}; });
        EXPECT_THROW(FddpServiceThread(0), StopRunning);
        sim::SetYieldHook(nullptr);
    }
};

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
