// Processor bring-up: the A20 sequence against a model of the 8042 and
// the fast gate (tests/host/sim/a20_gates.h) and the bus, the interrupt
// controllers' and the timer's port bytes, the failure chain.
#include <gtest/gtest.h>

#include <cstring>

#include "hal/processor.h"
#include "hal/processor_internal.h"
#include "tests/host/sim/a20_gates.h"
#include "tests/host/sim/sim_test.h"

namespace {

using sim::A20Gates;
using sim::PortAccess;
using Controller = A20Gates::Controller;
using FastGate = A20Gates::FastGate;

// The bound of one wait on the controller, and of one watch of the gate, in
// status reads.
constexpr uint32_t POLL_LIMIT = 100000;

std::vector<uint8_t> WritesTo(uint16_t port)
{
    std::vector<uint8_t> values;
    for (const PortAccess& access : sim::PortLog()) {
        if (access.write && access.port == port)
            values.push_back(access.value);
    }
    return values;
}

uint32_t ReadsOf(uint16_t port)
{
    uint32_t reads = 0;
    for (const PortAccess& access : sim::PortLog())
        reads += !access.write && access.port == port;
    return reads;
}

uint32_t Dword(uint32_t address)
{
    uint32_t value;
    std::memcpy(&value, sim::Memory() + address, 4);
    return value;
}

void SetDword(uint32_t address, uint32_t value)
{
    std::memcpy(sim::Memory() + address, &value, 4);
}

class ProcessorTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        SetDword(0x000000, 0x12345678);
        SetDword(0x100000, 0x9ABCDEF0);
        controller.Attach();
    }

    // The probed memory as it was, and nothing a real board would punish.
    void ExpectNoHarm(const std::string& what)
    {
        EXPECT_EQ(Dword(0x000000), 0x12345678u) << what;
        EXPECT_EQ(Dword(0x100000), 0x9ABCDEF0u) << what;
        EXPECT_EQ(controller.writesWhileBusy, 0) << what;
        EXPECT_EQ(controller.commandsWhileFull, 0) << what;
        EXPECT_EQ(controller.resets, 0) << what;
    }

    // A board of its own, for one case of a table: the probed memory as
    // it was, A20 closed, no traffic yet.
    void UseBoard(Controller kind, bool gateBroken, FastGate fastGate)
    {
        controller = A20Gates{};
        controller.controller = kind;
        controller.gateBroken = gateBroken;
        controller.fastGate = fastGate;
        controller.Attach();
        SetDword(0x000000, 0x12345678);
        SetDword(0x100000, 0x9ABCDEF0);
        sim::SetA20(false);
        sim::PortLog().clear();
    }

    A20Gates controller;
};

// Boards on which A20 cannot be opened: the 8042 path is dead or does not
// reach the gate, and port 0x92 is missing or does nothing. Each wait ends
// at its bound, in status reads: never a hang, and never longer.
struct DeadBoard {
    const char* what;
    Controller controller;
    bool gateBroken;
    FastGate fastGate;
    uint32_t statusReads;
};
const DeadBoard DEAD_BOARDS[] = {
    // The whole sequence: two drains, five waits, one status read each;
    // then the two watches of the gate.
    {"output port drives no gate", Controller::Working, true, FastGate::Missing, 7 + 2 * POLL_LIMIT},
    {"output port drives no gate, dead fast gate", Controller::Working, true, FastGate::Dead, 7 + 2 * POLL_LIMIT},
    // The drain, then the wait for the input buffer runs out.
    {"input buffer full for good", Controller::StuckBusy, false, FastGate::Missing, 1 + 3 * POLL_LIMIT},
    {"input buffer full for good, dead fast gate", Controller::StuckBusy, false, FastGate::Dead, 1 + 3 * POLL_LIMIT},
    // 0xD0 is taken, then the wait for its answer runs out.
    {"never answers", Controller::Mute, false, FastGate::Missing, 2 + 3 * POLL_LIMIT},
    {"never answers, dead fast gate", Controller::Mute, false, FastGate::Dead, 2 + 3 * POLL_LIMIT},
    // A floating bus: the drain never sees the output buffer empty.
    {"no controller", Controller::Missing, false, FastGate::Missing, 3 * POLL_LIMIT},
    {"no controller, dead fast gate", Controller::Missing, false, FastGate::Dead, 3 * POLL_LIMIT},
};

} // namespace

TEST_F(ProcessorTest, A20AlreadyOpenStillSendsBothCommands)
{
    controller.outputPort = 0x03;
    sim::SetA20(true);
    EXPECT_EQ(HalpEnableA20(), 1u);
    EXPECT_EQ(WritesTo(0x64), (std::vector<uint8_t>{0xD0, 0xD1}));
    EXPECT_EQ(WritesTo(0x60), std::vector<uint8_t>{0x03});
    EXPECT_EQ(Dword(0x000000), 0x12345678u);
    EXPECT_EQ(Dword(0x100000), 0x9ABCDEF0u);
}

TEST_F(ProcessorTest, A20OpenedBySettingOnlyTheGateBit)
{
    controller.outputPort = 0xDD;
    sim::SetA20(false);
    EXPECT_EQ(HalpEnableA20(), 1u);
    EXPECT_EQ(WritesTo(0x60), std::vector<uint8_t>{0xDF});
    EXPECT_TRUE(sim::A20());
    EXPECT_EQ(Dword(0x000000), 0x12345678u);
    EXPECT_EQ(Dword(0x100000), 0x9ABCDEF0u);
    EXPECT_EQ(controller.commandsWhileFull, 0);
}

TEST_F(ProcessorTest, A20StillClosedFailsAndRestoresAddressZero)
{
    controller.gateBroken = true;
    sim::SetA20(false);
    EXPECT_EQ(HalpEnableA20(), 0u);
    EXPECT_EQ(Dword(0x000000), 0x12345678u);
    EXPECT_EQ(Dword(0x100000), 0x9ABCDEF0u); // never reached: the bus wrapped
}

TEST_F(ProcessorTest, A20ThatOpensLateIsWaitedFor)
{
    // A real 8042 takes its time over each byte, and switches the gate some
    // time after it took the output-port byte; a slow one, a long time.
    const struct {
        uint32_t takePolls;
        uint32_t gatePolls;
    } cases[] = {{0, 1}, {3, 2}, {3, 50}, {10, 5000}, {1, POLL_LIMIT - 10}};
    for (const auto& c : cases) {
        UseBoard(Controller::Working, false, FastGate::Working);
        controller.takePolls = c.takePolls;
        controller.gatePolls = c.gatePolls;
        const std::string what = "take " + std::to_string(c.takePolls) + ", gate " + std::to_string(c.gatePolls);
        EXPECT_EQ(HalInitializeHal(), 1u) << what;
        EXPECT_TRUE(sim::A20()) << what;
        EXPECT_EQ(WritesTo(0x64), (std::vector<uint8_t>{0xD0, 0xD1})) << what;
        EXPECT_EQ(WritesTo(0x60), std::vector<uint8_t>{0x03}) << what;
        EXPECT_EQ(ReadsOf(0x92), 0u) << what << ": the fast gate is not needed";
        ExpectNoHarm(what);
    }
}

TEST_F(ProcessorTest, A20GivesUpInBoundedTimeOnADeadBoard)
{
    for (const DeadBoard& board : DEAD_BOARDS) {
        UseBoard(board.controller, board.gateBroken, board.fastGate);
        EXPECT_EQ(HalpEnableA20(), 0u) << board.what;
        EXPECT_FALSE(sim::A20()) << board.what;
        EXPECT_EQ(ReadsOf(0x64), board.statusReads) << board.what;
        // A dead fast gate reads 0x00: it is written once; a missing one
        // reads 0xFF (bit 1 set) and is left alone.
        EXPECT_EQ(WritesTo(0x92), board.fastGate == FastGate::Dead ? std::vector<uint8_t>{0x02}
                                                                   : std::vector<uint8_t>{})
            << board.what;
        ExpectNoHarm(board.what);
    }
}

TEST_F(ProcessorTest, A20ThroughTheFastGateWhenThe8042CannotOpenIt)
{
    // The gate bit set, the reset bit cleared, every other bit kept.
    const struct {
        uint8_t before;
        uint8_t written;
    } cases[] = {{0x00, 0x02}, {0x01, 0x02}, {0xF0, 0xF2}, {0x0D, 0x0E}, {0xFD, 0xFE}};
    for (Controller kind : {Controller::Working, Controller::Mute, Controller::StuckBusy, Controller::Missing}) {
        for (const auto& c : cases) {
            UseBoard(kind, true, FastGate::Working);
            controller.systemControl = c.before;
            const std::string what = "controller " + std::to_string(int(kind)) + ", port 0x92 at " +
                                     std::to_string(c.before);
            EXPECT_EQ(HalpEnableA20(), 1u) << what;
            EXPECT_TRUE(sim::A20()) << what;
            EXPECT_EQ(WritesTo(0x92), std::vector<uint8_t>{c.written}) << what;
            EXPECT_EQ(controller.systemControl, c.written) << what;
            ExpectNoHarm(what);
        }
    }
}

TEST_F(ProcessorTest, AFastGateBitAlreadySetIsNotWrittenAgain)
{
    UseBoard(Controller::Working, true, FastGate::Working);
    controller.systemControl = 0x02; // set, yet A20 closed: the gate is elsewhere
    EXPECT_EQ(HalpEnableA20(), 0u);
    EXPECT_TRUE(WritesTo(0x92).empty());
    ExpectNoHarm("bit 1 already set");
}

TEST_F(ProcessorTest, A20DrainsAWaitingByteBeforeEachCommand)
{
    controller.outputBuffer = 0xFA;
    EXPECT_EQ(HalpEnableA20(), 1u);
    EXPECT_EQ(controller.commandsWhileFull, 0);
    EXPECT_TRUE(sim::A20());
}

TEST_F(ProcessorTest, InterruptControllersGetTheirTenBytesInOrder)
{
    sim::PortLog().clear();
    EXPECT_EQ(HalpInitPIC(), 1u);
    EXPECT_EQ(sim::PortLog(), (std::vector<PortAccess>{
                                  {0x20, 0x11, true}, {0x21, 0x20, true}, {0x21, 0x04, true},
                                  {0x21, 0x01, true}, {0x21, 0x00, true}, {0xA0, 0x11, true},
                                  {0xA1, 0x28, true}, {0xA1, 0x02, true}, {0xA1, 0x01, true},
                                  {0xA1, 0x00, true},
                              }));
}

TEST_F(ProcessorTest, TimerDivisorFromTheRate)
{
    const struct {
        uint8_t rate;
        uint8_t low, high;
    } cases[] = {{50, 0x37, 0x5D}, {100, 0x9B, 0x2E}, {19, 0x4E, 0xF5}, {255, 0x47, 0x12}};
    for (const auto& c : cases) {
        sim::PortLog().clear();
        EXPECT_EQ(HalpInitSysTimer(c.rate), 1u);
        EXPECT_EQ(sim::PortLog(), (std::vector<PortAccess>{{0x43, 0x34, true}, {0x40, c.low, true}, {0x40, c.high, true}}))
            << "rate " << int(c.rate);
    }
}

TEST_F(ProcessorTest, BringUpRunsTheFourStepsInOrder)
{
    sim::SetA20(false);
    EXPECT_EQ(HalInitializeHal(), 1u);
    EXPECT_TRUE(sim::A20());
    // After the A20 sequence: the controllers, then the timer at 50 Hz.
    std::vector<PortAccess> writes;
    for (const PortAccess& access : sim::PortLog()) {
        if (access.write && access.port != 0x60 && access.port != 0x64)
            writes.push_back(access);
    }
    ASSERT_EQ(writes.size(), 13u);
    EXPECT_EQ(writes[0], (PortAccess{0x20, 0x11, true}));
    EXPECT_EQ(writes[9], (PortAccess{0xA1, 0x00, true}));
    EXPECT_EQ(writes[10], (PortAccess{0x43, 0x34, true}));
    EXPECT_EQ(writes[12], (PortAccess{0x40, 0x5D, true}));
    EXPECT_NE(sim::LoadedIdtRegister(), nullptr);
    EXPECT_FALSE(sim::InterruptsEnabled());
}

TEST_F(ProcessorTest, ClosedA20StopsBringUpWithOneLinePerLevel)
{
    for (const DeadBoard& board : DEAD_BOARDS) {
        UseBoard(board.controller, board.gateBroken, board.fastGate);
        KrnClearScreen();
        EXPECT_EQ(HalInitializeHal(), 0u) << board.what;
        EXPECT_EQ(sim::ScreenLines(), (std::vector<std::string>{
                                          "HalpEnableA20() returned an error.",
                                          "HalpInitializeProcessor() returned an error.",
                                      }))
            << board.what;
        EXPECT_TRUE(WritesTo(0x20).empty()) << board.what;
        EXPECT_TRUE(WritesTo(0x43).empty()) << board.what;
        EXPECT_EQ(sim::LoadedIdtRegister(), nullptr) << board.what;
    }
}
