#include "boot/steps.h"

#include "console/format.h"

uint32_t KrnRunSteps(const KrnStartupStep* steps)
{
    for (const KrnStartupStep* step = steps; step->run != nullptr; step++) {
        if (step->run() == 0) {
            KrnPrintf(step->failureMessage);
            return 0;
        }
    }
    return 1;
}
