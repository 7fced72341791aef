// Processor bring-up. Runs once, during start-up, with interrupts disabled.
#include "hal/processor.h"

#include "boot/machine.h"
#include "boot/steps.h"
#include "console/format.h"
#include "hal/interrupts.h"
#include "hal/kbc8042.h"
#include "hal/pic8259.h"
#include "hal/pit8254.h"

namespace {

constexpr uint32_t PIT_INPUT_HZ = HAL_TIMER_INPUT_HZ;

void HalpWaitInputEmpty()
{
    while (HalReadPortByte(KBC_STATUS_PORT) & KBC_INPUT_FULL) {
    }
}

void HalpWaitOutputFull()
{
    while (!(HalReadPortByte(KBC_STATUS_PORT) & KBC_OUTPUT_FULL)) {
    }
}

// Some controllers (Bochs among them) refuse a command while a byte waits
// in the output buffer: take it out first.
void HalpDrainOutput()
{
    while (HalReadPortByte(KBC_STATUS_PORT) & KBC_OUTPUT_FULL)
        HalReadPortByte(KBC_DATA_PORT);
}

void HalpSendControllerCommand(uint8_t command)
{
    HalpDrainOutput();
    HalpWaitInputEmpty();
    HalWritePortByte(KBC_STATUS_PORT, command);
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
    HalpSendControllerCommand(KBC_READ_OUTPUT_PORT);
    HalpWaitOutputFull();
    // Only the gate bit changes: bit 0 is the reset line.
    const uint8_t outputPort = HalReadPortByte(KBC_DATA_PORT) | KBC_OUTPUT_PORT_A20;
    HalpSendControllerCommand(KBC_WRITE_OUTPUT_PORT);
    HalpWaitInputEmpty();
    HalWritePortByte(KBC_DATA_PORT, outputPort);
    HalpWaitInputEmpty();

    // With A20 closed, 0x100000 is 0x000000 again: the second write would
    // overwrite the first.
    constexpr uint32_t LOW = 0x000000;
    constexpr uint32_t HIGH = 0x100000;
    const uint32_t savedLow = HalReadPhysicalDword(LOW);
    const uint32_t savedHigh = HalReadPhysicalDword(HIGH);
    HalWritePhysicalDword(LOW, 0xFF00CCAA);
    HalWritePhysicalDword(HIGH, 0x22CC11DD);
    const bool wrapped = HalReadPhysicalDword(LOW) == HalReadPhysicalDword(HIGH);
    HalWritePhysicalDword(LOW, savedLow);
    if (wrapped)
        return 0;
    HalWritePhysicalDword(HIGH, savedHigh);
    return 1;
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

