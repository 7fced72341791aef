// The start-up tables, in the order the subsystems must come up.
#include "boot/startup.h"
#include "boot/startup_internal.h"

#include "drivers/floppy.h"
#include "drivers/keyboard.h"
#include "graphics/bitmap.h"
#include "graphics/vga.h"

#include "hal/processor.h"
#include "mm/memory.h"
#include "ps/system_process.h"
#include "shell/shell.h"
#include "sys/syscall.h"

const KrnStartupStep KrnpMainSteps[] = {
    {KrnInitializeDisplay, nullptr},
    {KrnInitializeKernel, "KrnInitializeKernel() returned an error.\r\n"},
    {KbdInitializeDriver, "KbdInitializeDriver() returned an error.\r\n"},
    {FddInitializeDriver, "FddInitializeDriver() returned an error.\r\n"},
    {MshInitializeShell, "MshInitializeShell() returned an error.\r\n"},
    {nullptr, nullptr},
};

const KrnStartupStep KrnpKernelSteps[] = {
    {HalInitializeHal, "HalInitializeHal() returned an error.\r\n"},
    {MmkInitializeMemoryManager, "MmkInitializeMemoryManager() returned an error.\r\n"},
    {PskInitializeProcessManager, "PskInitializeProcessManager() returned an error.\r\n"},
    {SysInitializeSyscall, "SysInitializeSyscall() returned an error.\r\n"},
    {nullptr, nullptr},
};

const KrnStartupStep KrnpDisplaySteps[] = {
    {VgaInitializeDriver, "VgaInitializeDriver() returned an error.\r\n"},
    {DyInitializeLibrary, "DyInitializeLibrary() returned an error.\r\n"},
    {nullptr, nullptr},
};
