// The start-up tables, in the order the subsystems must come up.
#include "boot/startup.h"

#include "hal/processor.h"
#include "mm/memory.h"
#include "ps/system_process.h"

const KrnStartupStep KrnpMainSteps[] = {
    {KrnInitializeDisplay, nullptr},
    {KrnInitializeKernel, "KrnInitializeKernel() returned an error.\r\n"},
    {nullptr, nullptr},
};

const KrnStartupStep KrnpKernelSteps[] = {
    {HalInitializeHal, "HalInitializeHal() returned an error.\r\n"},
    {MmkInitializeMemoryManager, "MmkInitializeMemoryManager() returned an error.\r\n"},
    {PskInitializeProcessManager, "PskInitializeProcessManager() returned an error.\r\n"},
    {nullptr, nullptr},
};

const KrnStartupStep KrnpDisplaySteps[] = {
    {nullptr, nullptr},
};
