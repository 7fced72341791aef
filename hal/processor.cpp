// Processor bring-up. Runs once, during start-up, with interrupts disabled.
#include "hal/processor.h"
#include "hal/processor_internal.h"

#include "boot/machine.h"
#include "boot/steps.h"
#include "console/format.h"
#include "hal/interrupts.h"
#include "hal/interrupts_internal.h"
#include "hal/kbc8042.h"
#include "hal/pic8259.h"
#include "hal/pit8254.h"

namespace {

constexpr uint32_t PIT_INPUT_HZ = HAL_TIMER_INPUT_HZ;

// The fast gate: bit 1 of system control port A opens A20 on boards whose
// chipset has it; bit 0 resets the processor.
constexpr uint32_t FAST_GATE_PORT = 0x92;
constexpr uint8_t FAST_GATE_A20 = 0x02;
constexpr uint8_t FAST_GATE_RESET = 0x01;

// The wrap-around probe, on address 0 and on 0x100000, which is 0 again
// while A20 is closed.
constexpr uint32_t LOW = 0x000000;
constexpr uint32_t HIGH = 0x100000;

// The classic gate: the 8042's output port, read, with the gate bit set,
// written back. A wait that runs out ends the attempt; whether the gate
// opened, the wrap-around tells.
void HalpOpenControllerGate()
{
    if (!HalSendControllerCommand(KBC_READ_OUTPUT_PORT) || !HalWaitControllerOutput())
        return;
    // Only the gate bit changes; the reset line (active low) stays high
    // whatever was read.
    const uint8_t outputPort = HalReadPortByte(KBC_DATA_PORT) | KBC_OUTPUT_PORT_A20 | KBC_OUTPUT_PORT_RESET;
    if (!HalSendControllerCommand(KBC_WRITE_OUTPUT_PORT) || !HalWaitControllerInput())
        return;
    HalWritePortByte(KBC_DATA_PORT, outputPort);
    // Only so that the controller has taken the byte before the check:
    // the wrap-around, not this wait, says whether the gate opened.
    (void)HalWaitControllerInput();
}

// Only the gate bit is set, and the reset bit cleared whatever it read;
// a board without the port reads 0xFF there and is left alone.
void HalpOpenFastGate()
{
    const uint8_t control = HalReadPortByte(FAST_GATE_PORT);
    if (!(control & FAST_GATE_A20))
        HalWritePortByte(FAST_GATE_PORT, (control | FAST_GATE_A20) & ~FAST_GATE_RESET);
}

// Whether 0x100000 is still 0x000000. Only address 0 is written, and put
// back at once: the gate may switch at any moment while it is watched, so
// a copy of 0x100000 saved now could belong to either address, but a copy
// of 0 is always 0's.
bool HalpAddressesWrap()
{
    const uint32_t low = HalReadPhysicalDword(LOW);
    if (HalReadPhysicalDword(HIGH) != low)
        return false;
    HalWritePhysicalDword(LOW, ~low);
    const bool wrapped = HalReadPhysicalDword(HIGH) == ~low;
    HalWritePhysicalDword(LOW, low);
    return wrapped;
}

// A real 8042 switches the gate some microseconds after it took the byte
// (slower ones later), so one look may come too early: look again and
// again, each look paced by a status read (about a microsecond, see
// HAL_CONTROLLER_POLL_LIMIT), for about 100 ms.
uint32_t HalpWaitA20Open()
{
    for (uint32_t look = 0; look < HAL_CONTROLLER_POLL_LIMIT; look++) {
        if (!HalpAddressesWrap())
            return 1;
        HalReadPortByte(KBC_STATUS_PORT);
    }
    return 0;
}

uint32_t HalpInitSysTimerAtTickRate()
{
    return HalpInitSysTimer(HAL_TIMER_RATE_HZ);
}

const KrnStartupStep HalpBringUpSteps[] = {
    {HalpEnableA20, "HalpEnableA20() returned an error.\r\n"},
    {HalpInitPIC, "HalpInitPIC() returned an error.\r\n"},
    {HalpInitSysTimerAtTickRate, "HalpInitSysTimer() returned an error.\r\n"},
    {HalpStartIntService, "HalpStartIntService() returned an error.\r\n"},
    {nullptr, nullptr},
};

const KrnStartupStep HalpHalSteps[] = {
    {HalpInitializeProcessor, "HalpInitializeProcessor() returned an error.\r\n"},
    {nullptr, nullptr},
};

} // namespace

uint32_t HalInitializeHal()
{
    return KrnRunSteps(HalpHalSteps);
}

uint32_t HalpInitializeProcessor()
{
    return KrnRunSteps(HalpBringUpSteps);
}

uint32_t HalpEnableA20()
{
    HalpOpenControllerGate();
    if (HalpWaitA20Open())
        return 1;
    // Boards without a working 8042 path have only the fast gate.
    HalpOpenFastGate();
    return HalpWaitA20Open();
}

uint32_t HalpInitPIC()
{
    static const struct {
        uint16_t port;
        uint8_t value;
    } sequence[] = {
        {PIC_MASTER_COMMAND_PORT, PIC_ICW1_EDGE_CASCADED},
        {PIC_MASTER_DATA_PORT, PIC_MASTER_VECTOR_BASE},  // IRQ 0-7 on vectors 0x20-0x27
        {PIC_MASTER_DATA_PORT, PIC_MASTER_SLAVE_INPUTS},
        {PIC_MASTER_DATA_PORT, PIC_ICW4_8086},
        {PIC_MASTER_DATA_PORT, PIC_NO_LINE_MASKED},     // every line enabled
        {PIC_SLAVE_COMMAND_PORT, PIC_ICW1_EDGE_CASCADED},
        {PIC_SLAVE_DATA_PORT, PIC_SLAVE_VECTOR_BASE},    // IRQ 8-15 on vectors 0x28-0x2F
        {PIC_SLAVE_DATA_PORT, PIC_SLAVE_IDENTITY},
        {PIC_SLAVE_DATA_PORT, PIC_ICW4_8086},
        {PIC_SLAVE_DATA_PORT, PIC_NO_LINE_MASKED},
    };
    for (const auto& write : sequence)
        HalWritePortByte(write.port, write.value);
    return 1;
}

uint32_t HalpInitSysTimer(uint8_t rate)
{
    // Rates from 19 Hz up keep the divisor within 16 bits.
    const uint32_t divisor = PIT_INPUT_HZ / rate;
    HalWritePortByte(PIT_MODE_PORT, PIT_CHANNEL0_RATE_GENERATOR);
    HalWritePortByte(PIT_CHANNEL0_PORT, divisor & 0xFF);
    HalWritePortByte(PIT_CHANNEL0_PORT, (divisor >> 8) & 0xFF);
    return 1;
}

