// The handshake with the 8042 keyboard controller, bounded by status reads.
#include "hal/kbc8042.h"

#include "boot/machine.h"

namespace {

// Reads the status until (status & mask) == wanted, at most the limit's
// number of times; with drain, each look that fails takes the waiting byte
// out of the way.
uint32_t HalpPollController(uint8_t mask, uint8_t wanted, bool drain)
{
    for (uint32_t poll = 0; poll < HAL_CONTROLLER_POLL_LIMIT; poll++) {
        if ((HalReadPortByte(KBC_STATUS_PORT) & mask) == wanted)
            return 1;
        if (drain)
            HalReadPortByte(KBC_DATA_PORT);
    }
    return 0;
}

} // namespace

uint32_t HalWaitControllerInput()
{
    return HalpPollController(KBC_INPUT_FULL, 0, false);
}

uint32_t HalWaitControllerOutput()
{
    return HalpPollController(KBC_OUTPUT_FULL, KBC_OUTPUT_FULL, false);
}

uint32_t HalWaitControllerOutputTaken()
{
    return HalpPollController(KBC_OUTPUT_FULL, 0, false);
}

uint32_t HalDrainControllerOutput()
{
    return HalpPollController(KBC_OUTPUT_FULL, 0, true);
}

uint32_t HalSendControllerCommand(uint8_t command)
{
    if (!HalDrainControllerOutput() || !HalWaitControllerInput())
        return 0;
    HalWritePortByte(KBC_STATUS_PORT, command);
    return 1;
}
