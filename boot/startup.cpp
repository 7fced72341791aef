// The start-up sequence: run every subsystem's start-up step in order and
// stop the machine with a message when one fails.
#include "boot/kernel.h"
#include "boot/startup.h"
#include "boot/startup_internal.h"

#include "boot/machine.h"
#include "console/console.h"
#include "console/format.h"

// [book:boot-main]
extern "C" uint32_t KrnMain()
{
    for (const KrnStartupStep* step = KrnpMainSteps; step->run != nullptr; step++) {
        if (step->run() == 0)
            KrnHaltSystem(step->failureMessage);
    }
    // Into the idle thread, for good: interrupts come on with its flags.
    HalLeaveStartupContext("Tavrina OS booting ERROR!!\r\n");
}
// [/book:boot-main]

uint32_t KrnInitializeKernel()
{
    return KrnRunSteps(KrnpKernelSteps);
}

uint32_t KrnInitializeDisplay()
{
    if (KrnRunSteps(KrnpDisplaySteps) == 0)
        return 0;
    KrnClearScreen();
    return 1;
}

extern "C" void KrnHaltSystem(const char* message)
{
    if (message != nullptr) {
        KrnPrintf(message);
        KrnPrintf("Halting system...\r\n");
    }
    HalSpinForever();
}
