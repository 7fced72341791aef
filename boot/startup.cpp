// The start-up sequence: run every subsystem's start-up step in order and
// stop the machine with a message when one fails.
#include "boot/startup.h"

#include "boot/machine.h"
#include "console/console.h"
#include "console/format.h"

namespace {

// Runs a table in order; at the first failure prints that step's message
// and returns 0, so each level of a failure prints one line.
uint32_t KrnpRunSteps(const KrnStartupStep* steps)
{
    for (const KrnStartupStep* step = steps; step->run != nullptr; step++) {
        if (step->run() == 0) {
            KrnPrintf(step->failureMessage);
            return 0;
        }
    }
    return 1;
}

} // namespace

extern "C" uint32_t KrnMain()
{
    for (const KrnStartupStep* step = KrnpMainSteps; step->run != nullptr; step++) {
        if (step->run() == 0)
            KrnHaltSystem(step->failureMessage);
    }
    // Start-up is complete; until threads exist there is nothing to switch to.
    KrnHaltSystem(nullptr);
}

uint32_t KrnInitializeKernel()
{
    return KrnpRunSteps(KrnpKernelSteps);
}

uint32_t KrnInitializeDisplay()
{
    if (KrnpRunSteps(KrnpDisplaySteps) == 0)
        return 0;
    KrnClearScreen();
    return 1;
}

void KrnHaltSystem(const char* message)
{
    if (message != nullptr) {
        KrnPrintf(message);
        KrnPrintf("Halting system...\r\n");
    }
    HalSpinForever();
}

void KrnYield()
{
    HalRaiseYieldInterrupt();
}
