// Processor bring-up: the A20 sequence against a fake 8042 and the bus,
// the interrupt controllers' and the timer's port bytes, the failure chain.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "hal/processor.h"
#include "tests/host/sim/sim_test.h"

namespace {

using sim::PortAccess;

// An 8042 that answers the output-port commands and drives the A20 gate
// of the simulated bus, unless its gate is broken.
struct Fake8042 {
    uint8_t outputPort = 0x01;
    std::optional<uint8_t> outputBuffer;
    bool expectingOutputPort = false;
    bool gateBroken = false;
    int commandsWhileFull = 0;

    void Attach()
    {
        sim::SetPortReader([this](uint16_t port) -> uint8_t {
            if (port == 0x64)
                return outputBuffer ? 0x01 : 0x00;
            if (port == 0x60) {
                const uint8_t value = outputBuffer.value_or(0);
                outputBuffer.reset();
                return value;
            }
            return 0xFF;
        });
        sim::SetPortWriter([this](uint16_t port, uint8_t value) {
            if (port == 0x64) {
                commandsWhileFull += outputBuffer ? 1 : 0;
                if (value == 0xD0)
                    outputBuffer = outputPort;
                expectingOutputPort = value == 0xD1;
            } else if (port == 0x60 && expectingOutputPort) {
                outputPort = value;
                expectingOutputPort = false;
                if (!gateBroken)
                    sim::SetA20((value & 0x02) != 0);
            }
        });
    }
};

std::vector<uint8_t> WritesTo(uint16_t port)
{
    std::vector<uint8_t> values;
    for (const PortAccess& access : sim::PortLog()) {
        if (access.write && access.port == port)
            values.push_back(access.value);
    }
    return values;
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
    Fake8042 controller;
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
    controller.gateBroken = true;
    sim::SetA20(false);
    KrnClearScreen();
    EXPECT_EQ(HalInitializeHal(), 0u);
    EXPECT_EQ(sim::ScreenLines(), (std::vector<std::string>{
                                      "HalpEnableA20() returned an error.",
                                      "HalpInitializeProcessor() returned an error.",
                                  }));
    EXPECT_TRUE(WritesTo(0x20).empty());
    EXPECT_TRUE(WritesTo(0x43).empty());
    EXPECT_EQ(sim::LoadedIdtRegister(), nullptr);
}
