// KrnYield: every waiting loop gives up the processor here.
#include "boot/machine.h"
#include "boot/kernel.h"

void KrnYield()
{
    // Vector 0x30 is the task gate of the yield task; the call returns
    // once this thread has been scheduled again.
    HalRaiseYieldInterrupt();
}
