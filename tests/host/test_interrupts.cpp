// The interrupt descriptor table built from the definition table, and
// what the handler of a line without a driver does on the 8259s and the
// keyboard controller.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "hal/interrupts.h"
#include "hal/interrupts_internal.h"
#include "tests/host/sim/port_traffic.h"
#include "tests/host/sim/sim_test.h"

namespace {

using Gate = std::array<uint8_t, 8>;

Gate GateBytes(uint32_t vector)
{
    Gate gate;
    std::memcpy(gate.data(), HalpIdt[vector], 8);
    return gate;
}

Gate InterruptGate(void (*handler)())
{
    const uint32_t offset = reinterpret_cast<uint32_t>(handler);
    return {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), 0x08, 0x00, 0x00, 0x8E,
            static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)};
}

const Gate NOT_PRESENT = {0, 0, 0, 0, 0, 0, 0, 0};

// Every vector with a gate and the handler it must name.
const std::pair<uint32_t, void (*)()> INTERRUPT_GATES[] = {
    {0x00, Halp_ECT_DivideByZero},      {0x01, Halp_ECT_DebugException},
    {0x02, Halp_ECT_NMI},               {0x03, Halp_ECT_Breakpoint},
    {0x04, Halp_ECT_INTO},              {0x05, Halp_ECT_BOUNDS},
    {0x06, Halp_ECT_InvaildOpcode},     {0x07, Halp_ECT_DeviceNotAvailable},
    {0x08, Halp_ECT_DoubleFault},       {0x09, Halp_ECT_CoprocessorOverrun},
    {0x0A, Halp_ECT_InvalidTSS},        {0x0B, Halp_ECT_SegmentNotPresent},
    {0x0C, Halp_ECT_StackException},    {0x0D, Halp_ECT_GeneralProtection},
    {0x0E, Halp_ECT_PageFault},         {0x10, Halp_ECT_FloatingPointError},
    {0x11, Halp_ECT_AlignmentCheck},    {0x12, Halp_ECT_MachineCheck},
    {0x21, Halp_IRQ_Keyboard},          {0x22, Halp_IRQ_ReqFromSlave8259},
    {0x23, Halp_IRQ_COM2},              {0x24, Halp_IRQ_COM1},
    {0x25, Halp_IRQ_LPT2},              {0x26, Halp_IRQ_FloppyDisk},
    {0x27, Halp_IRQ_LPT1},              {0x28, Halp_IRQ_CMOSClock},
    {0x29, Halp_IRQ_VGA},               {0x2A, Halp_IRQ_Line10},
    {0x2B, Halp_IRQ_Line11},            {0x2C, Halp_IRQ_Mouse},
    {0x2D, Halp_IRQ_MathCoprocessor},   {0x2E, Halp_IRQ_HardDrive},
    {0x2F, Halp_IRQ_Line15},
};

class InterruptTableTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // Whatever the table held before must not survive.
        std::memset(HalpIdt, 0xAA, sizeof HalpIdt);
    }
};

} // namespace

TEST_F(InterruptTableTest, EveryVectorGetsItsGateAndTheRestStayNotPresent)
{
    EXPECT_EQ(HalpStartIntService(), 1u);

    Gate expected[HAL_IDT_GATES];
    for (Gate& gate : expected)
        gate = NOT_PRESENT;
    for (const auto& [vector, handler] : INTERRUPT_GATES)
        expected[vector] = InterruptGate(handler);
    expected[0x20] = {0x00, 0x00, 0x38, 0x00, 0x00, 0x85, 0x00, 0x00}; // the timer task
    expected[0x30] = {0x00, 0x00, 0x40, 0x00, 0x00, 0x85, 0x00, 0x00}; // the yield task

    for (uint32_t vector = 0; vector < HAL_IDT_GATES; vector++)
        EXPECT_EQ(GateBytes(vector), expected[vector]) << "vector 0x" << std::hex << vector;
}

TEST_F(InterruptTableTest, GateZeroSplitsTheHandlerAddress)
{
    HalpStartIntService();
    const uint32_t address = reinterpret_cast<uint32_t>(Halp_ECT_DivideByZero);
    EXPECT_EQ(HalpIdt[0][0] | HalpIdt[0][1] << 8, address & 0xFFFF);
    EXPECT_EQ(HalpIdt[0][6] | HalpIdt[0][7] << 8, address >> 16);
    EXPECT_EQ(HalpIdt[0][2] | HalpIdt[0][3] << 8, 0x08);
    EXPECT_EQ(HalpIdt[0][5], 0x8E);
}

TEST_F(InterruptTableTest, LoadsTheTableRegister)
{
    HalpStartIntService();
    const uint8_t* loaded = sim::LoadedIdtRegister();
    ASSERT_NE(loaded, nullptr);
    uint16_t limit;
    uint32_t base;
    std::memcpy(&limit, loaded, 2);
    std::memcpy(&base, loaded + 2, 4);
    EXPECT_EQ(limit, 0x01FF);
    EXPECT_EQ(base, reinterpret_cast<uint32_t>(HalpIdt));
}

TEST_F(InterruptTableTest, TheWalkStopsAtTheFirstZeroTarget)
{
    // Cut the table after its first three records; those after stay.
    const HalpInterruptRecord saved = HalpInterruptTable[3];
    HalpInterruptTable[3].target.value = 0;
    HalpStartIntService();
    HalpInterruptTable[3] = saved;

    EXPECT_EQ(GateBytes(0x02), InterruptGate(Halp_ECT_NMI));
    for (uint32_t vector = 0x03; vector < HAL_IDT_GATES; vector++)
        EXPECT_EQ(GateBytes(vector), NOT_PRESENT) << "vector 0x" << std::hex << vector;
}

// --- Lines without a driver ---------------------------------------------------

namespace {

using sim::R;
using sim::Traffic;
using sim::W;

// One 8259 as the handler sees it: its command port reads the request
// register until OCW3 0x0B selects the in-service register (0x0A selects
// requests again), and a non-specific end of interrupt clears the
// highest-priority in-service bit, whichever line that is.
struct FakePic {
    uint8_t requests = 0;
    uint8_t inService = 0;
    bool readsInService = false;

    uint8_t Read() const { return readsInService ? inService : requests; }
    void Write(uint8_t value)
    {
        if (value == 0x0A || value == 0x0B)
            readsInService = value == 0x0B;
        else if (value == 0x20)
            inService &= static_cast<uint8_t>(inService - 1);
    }
};

constexpr uint8_t MOUSE_BYTE = 0xA5;

class StrayInterruptTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        sim::FillScreen(' ', 0x07);
        master = {};
        slave = {};
        controllerStatus = 0x1C;
        sim::SetPortReader([this](uint16_t port) -> uint8_t {
            switch (port) {
            case 0x20: return master.Read();
            case 0xA0: return slave.Read();
            case 0x64: return controllerStatus;
            case 0x60: return MOUSE_BYTE;
            default: return 0xFF;
            }
        });
        sim::SetPortWriter([this](uint16_t port, uint8_t value) {
            if (port == 0x20)
                master.Write(value);
            if (port == 0xA0)
                slave.Write(value);
        });
    }

    FakePic master, slave;
    uint8_t controllerStatus; // 0x1C: input empty, nothing waiting
};

} // namespace

TEST_F(StrayInterruptTest, RealInterruptsPrintTheNameAndEndTheirServiceSpuriousOnesNeither)
{
    // What a printed name adds to the traffic: the hardware cursor moved to
    // the start of the next row.
    const Traffic NAME_PRINTED = CursorPortWrites(80);
    const struct {
        const char* what;
        uint32_t line;
        const char* name;
        uint8_t masterInService, slaveInService, controllerStatus;
        Traffic traffic;
        bool printed;
        uint8_t masterAfter, slaveAfter;
    } cases[] = {
        {"real IRQ 7", 7, "Halp_IRQ_LPT1", 0x80, 0x00, 0x1C,
         Traffic{W(0x20, 0x0B), R(0x20, 0x80)} + NAME_PRINTED + Traffic{W(0x20, 0x20)}, true, 0x00, 0x00},
        // IRQ 3's handler may run with interrupts on; its service goes on.
        {"spurious IRQ 7", 7, "Halp_IRQ_LPT1", 0x08, 0x00, 0x1C,
         {W(0x20, 0x0B), R(0x20, 0x08)}, false, 0x08, 0x00},
        {"real IRQ 15", 15, "Halp_IRQ_Line15", 0x04, 0x80, 0x1C,
         Traffic{W(0xA0, 0x0B), R(0xA0, 0x80)} + NAME_PRINTED + Traffic{W(0x20, 0x20), W(0xA0, 0x20)}, true,
         0x00, 0x00},
        // The master put its cascade input in service all the same.
        {"spurious IRQ 15", 15, "Halp_IRQ_Line15", 0x04, 0x00, 0x1C,
         {W(0xA0, 0x0B), R(0xA0, 0x00), W(0x20, 0x20)}, false, 0x00, 0x00},
        // Other lines have no spurious form: nothing is read.
        {"IRQ 3", 3, "Halp_IRQ_COM2", 0x08, 0x00, 0x1C,
         NAME_PRINTED + Traffic{W(0x20, 0x20)}, true, 0x00, 0x00},
        {"IRQ 9", 9, "Halp_IRQ_VGA", 0x04, 0x02, 0x1C,
         NAME_PRINTED + Traffic{W(0x20, 0x20), W(0xA0, 0x20)}, true, 0x00, 0x00},
        {"IRQ 12, a mouse byte waiting", 12, "Halp_IRQ_Mouse", 0x04, 0x10, 0x3D,
         NAME_PRINTED + Traffic{R(0x64, 0x3D), R(0x60, MOUSE_BYTE), W(0x20, 0x20), W(0xA0, 0x20)}, true, 0x00, 0x00},
        {"IRQ 12, nothing waiting", 12, "Halp_IRQ_Mouse", 0x04, 0x10, 0x1C,
         NAME_PRINTED + Traffic{R(0x64, 0x1C), W(0x20, 0x20), W(0xA0, 0x20)}, true, 0x00, 0x00},
        // A key is IRQ 1's to take.
        {"IRQ 12, a key waiting", 12, "Halp_IRQ_Mouse", 0x04, 0x10, 0x1D,
         NAME_PRINTED + Traffic{R(0x64, 0x1D), W(0x20, 0x20), W(0xA0, 0x20)}, true, 0x00, 0x00},
        {"IRQ 12, the mouse bit alone", 12, "Halp_IRQ_Mouse", 0x04, 0x10, 0x3C,
         NAME_PRINTED + Traffic{R(0x64, 0x3C), W(0x20, 0x20), W(0xA0, 0x20)}, true, 0x00, 0x00},
    };
    for (const auto& c : cases) {
        SetUp();
        master.inService = c.masterInService;
        slave.inService = c.slaveInService;
        // Requests on every other line, so that the request register never
        // passes for the in-service one.
        master.requests = static_cast<uint8_t>(~c.masterInService);
        slave.requests = static_cast<uint8_t>(~c.slaveInService);
        controllerStatus = c.controllerStatus;
        const std::string name = c.name;

        HalpHandleStrayInterrupt(c.line, (name + "() \r\n").c_str());

        EXPECT_EQ(sim::PortLog(), c.traffic) << c.what;
        EXPECT_EQ(sim::ScreenLines(), c.printed ? std::vector<std::string>{name + "()"} : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(Cursor(), c.printed ? Position(0, 1) : Position(0, 0)) << c.what;
        EXPECT_EQ(master.inService, c.masterAfter) << c.what;
        EXPECT_EQ(slave.inService, c.slaveAfter) << c.what;
    }
}
