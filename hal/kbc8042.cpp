// The handshake with the 8042 keyboard controller, bounded by status reads.
#include "hal/kbc8042.h"

#include "boot/machine.h"

namespace {

// Reads the status until (status & mask) == wanted, at most the limit's
// number of times; with drain, each look that fails takes the waiting byte
// out of the way.
bool HalpPollController(uint8_t mask, uint8_t wanted, bool drain)
{
    for (uint32_t poll = 0; poll < HAL_CONTROLLER_POLL_LIMIT; poll++) {
        if ((HalReadPortByte(KBC_STATUS_PORT) & mask) == wanted)
            return true;
        if (drain)
            HalReadPortByte(KBC_DATA_PORT);
    }
    return false;
}

} // namespace

bool HalWaitControllerInput()
{
    return HalpPollController(KBC_INPUT_FULL, 0, false);
}

bool HalWaitControllerOutput()
{
    return HalpPollController(KBC_OUTPUT_FULL, KBC_OUTPUT_FULL, false);
}

bool HalWaitControllerOutputTaken()
{
    return HalpPollController(KBC_OUTPUT_FULL, 0, false);
}

bool HalDrainControllerOutput()
{
    return HalpPollController(KBC_OUTPUT_FULL, 0, true);
}

bool HalSendControllerCommand(uint8_t command)
{
    if (!HalDrainControllerOutput() || !HalWaitControllerInput())
        return false;
    HalWritePortByte(KBC_STATUS_PORT, command);
    return true;
}
