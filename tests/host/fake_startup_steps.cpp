#include "tests/host/fake_startup_steps.h"

#include "boot/startup.h"
#include "boot/startup_internal.h"
#include "console/format.h"

namespace fake {

std::map<std::string, StepBehaviour> behaviour;
std::vector<std::string> calls;

void Reset()
{
    behaviour.clear();
    calls.clear();
}

namespace {

uint32_t Run(const char* name)
{
    calls.push_back(name);
    const StepBehaviour& step = behaviour[name];
    if (!step.printsFirst.empty())
        KrnPrintf(step.printsFirst.c_str());
    return step.result;
}

uint32_t Vga() { return Run("VgaInitializeDriver"); }
uint32_t Dy() { return Run("DyInitializeLibrary"); }
uint32_t Hal() { return Run("HalInitializeHal"); }
uint32_t Sys() { return Run("SysInitializeSyscall"); }
uint32_t Kbd() { return Run("KbdInitializeDriver"); }
uint32_t Msh() { return Run("MshInitializeShell"); }

} // namespace
} // namespace fake

const KrnStartupStep KrnpMainSteps[] = {
    {KrnInitializeDisplay, nullptr},
    {KrnInitializeKernel, "KrnInitializeKernel() returned an error.\r\n"},
    {fake::Kbd, "KbdInitializeDriver() returned an error.\r\n"},
    {fake::Msh, "MshInitializeShell() returned an error.\r\n"},
    {nullptr, nullptr},
};

const KrnStartupStep KrnpKernelSteps[] = {
    {fake::Hal, "HalInitializeHal() returned an error.\r\n"},
    {fake::Sys, "SysInitializeSyscall() returned an error.\r\n"},
    {nullptr, nullptr},
};

const KrnStartupStep KrnpDisplaySteps[] = {
    {fake::Vga, "VgaInitializeDriver() returned an error.\r\n"},
    {fake::Dy, "DyInitializeLibrary() returned an error.\r\n"},
    {nullptr, nullptr},
};
