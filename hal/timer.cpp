// The system timer's counter, for waits shorter than a tick.
#include "boot/machine.h"
#include "hal/pit8254.h"
#include "hal/processor.h"

uint32_t HalReadTimerCounter()
{
    // The latch holds the count until both bytes are read; no other reader
    // may come between.
    HalCriticalSection guard;
    HalWritePortByte(PIT_MODE_PORT, PIT_CHANNEL0_LATCH);
    const uint32_t low = HalReadPortByte(PIT_CHANNEL0_PORT);
    return low | HalReadPortByte(PIT_CHANNEL0_PORT) << 8;
}
