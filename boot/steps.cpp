#include "boot/steps.h"

#include "console/format.h"

bool KrnRunSteps(const KrnStartupStep* steps)
{
    for (const KrnStartupStep* step = steps; step->run != nullptr; step++) {
        if (step->run() == 0) {
            KrnPrintf(step->failureMessage);
            return false;
        }
    }
    return true;
}
