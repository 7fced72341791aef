// The start-up sequence with the kernel's own tables, over fakes of the
// subsystems' start-up functions: the order of the steps and the exact
// lines of each failure.
#include <gtest/gtest.h>

#include "boot/startup.h"
#include "hal/processor.h"
#include "mm/memory.h"
#include "drivers/floppy.h"
#include "drivers/keyboard.h"
#include "ps/system_process.h"
#include "graphics/bitmap.h"
#include "graphics/vga.h"
#include "shell/shell.h"
#include "sys/syscall.h"
#include "tests/host/sim/sim_test.h"

namespace {

std::vector<std::string> calls;
std::string failing;

uint32_t Step(const char* name)
{
    calls.push_back(name);
    return failing == name ? 0 : 1;
}

} // namespace

uint32_t VgaInitializeDriver() { return Step("VgaInitializeDriver"); }
uint32_t DyInitializeLibrary() { return Step("DyInitializeLibrary"); }
uint32_t HalInitializeHal() { return Step("HalInitializeHal"); }
uint32_t MmkInitializeMemoryManager() { return Step("MmkInitializeMemoryManager"); }
uint32_t PskInitializeProcessManager() { return Step("PskInitializeProcessManager"); }
uint32_t SysInitializeSyscall() { return Step("SysInitializeSyscall"); }
uint32_t KbdInitializeDriver() { return Step("KbdInitializeDriver"); }
uint32_t FddInitializeDriver() { return Step("FddInitializeDriver"); }
uint32_t MshInitializeShell() { return Step("MshInitializeShell"); }

namespace {

using Lines = std::vector<std::string>;

class StartupTablesTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        calls.clear();
        failing.clear();
        sim::FillScreen('L', 0x1F);
    }
};

} // namespace

TEST_F(StartupTablesTest, StepsRunInOrderOnAClearedScreenAndStartupEndsInTheThreads)
{
    EXPECT_THROW(KrnMain(), sim::StartupLeft);
    EXPECT_EQ(calls, (Lines{"VgaInitializeDriver", "DyInitializeLibrary", "HalInitializeHal",
                            "MmkInitializeMemoryManager", "PskInitializeProcessManager", "SysInitializeSyscall",
                            "KbdInitializeDriver", "FddInitializeDriver", "MshInitializeShell"}));
    EXPECT_EQ(sim::ScreenLines(), Lines{});
    EXPECT_EQ(sim::ScreenAttribute(0, 0), 0x07);
    EXPECT_EQ(Cursor(), Position(0, 0));
    EXPECT_FALSE(sim::InterruptsEnabled());
}

TEST_F(StartupTablesTest, EachStepFailureNamesItself)
{
    const std::pair<const char*, Lines> cases[] = {
        {"HalInitializeHal", {"HalInitializeHal() returned an error.", "KrnInitializeKernel() returned an error.",
                              "Halting system..."}},
        {"MmkInitializeMemoryManager", {"MmkInitializeMemoryManager() returned an error.",
                                        "KrnInitializeKernel() returned an error.", "Halting system..."}},
        {"PskInitializeProcessManager", {"PskInitializeProcessManager() returned an error.",
                                         "KrnInitializeKernel() returned an error.", "Halting system..."}},
        {"SysInitializeSyscall", {"SysInitializeSyscall() returned an error.",
                                  "KrnInitializeKernel() returned an error.", "Halting system..."}},
        {"KbdInitializeDriver", {"KbdInitializeDriver() returned an error.", "Halting system..."}},
        {"FddInitializeDriver", {"FddInitializeDriver() returned an error.", "Halting system..."}},
        {"MshInitializeShell", {"MshInitializeShell() returned an error.", "Halting system..."}},
    };
    for (const auto& [step, lines] : cases) {
        SetUp();
        failing = step;
        EXPECT_THROW(KrnMain(), sim::MachineStopped);
        EXPECT_EQ(sim::ScreenLines(), lines) << step;
        EXPECT_EQ(calls.back(), step);
    }
}

TEST_F(StartupTablesTest, DisplayStepFailuresPrintOnlyTheirOwnLine)
{
    for (const char* step : {"VgaInitializeDriver", "DyInitializeLibrary"}) {
        SetUp();
        failing = step;
        EXPECT_THROW(KrnMain(), sim::MachineStopped);
        const std::string line = std::string(step) + "() returned an error.";
        EXPECT_EQ(sim::ScreenRow(0), line + std::string(80 - line.size(), 'L')) << step;
        EXPECT_EQ(sim::ScreenRow(1), std::string(80, 'L')) << step;
        EXPECT_EQ(calls.back(), step);
    }
}
