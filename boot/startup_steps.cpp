// The start-up tables, in the order the subsystems must come up.
#include "boot/startup.h"

const KrnStartupStep KrnpMainSteps[] = {
    {KrnInitializeDisplay, nullptr},
    {KrnInitializeKernel, "KrnInitializeKernel() returned an error.\r\n"},
    {nullptr, nullptr},
};

const KrnStartupStep KrnpKernelSteps[] = {
    {nullptr, nullptr},
};

const KrnStartupStep KrnpDisplaySteps[] = {
    {nullptr, nullptr},
};
