// The interrupt descriptor table built from the definition table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "hal/interrupts.h"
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
