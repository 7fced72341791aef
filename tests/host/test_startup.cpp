// The start-up sequence with fake steps: what the screen shows when a step
// fails at each level, and that the steps after a failure never run.
#include <gtest/gtest.h>

#include "boot/kernel.h"
#include "boot/startup.h"
#include "tests/host/fake_startup_steps.h"
#include "tests/host/sim/sim_test.h"

namespace {

using Lines = std::vector<std::string>;

class StartupTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        fake::Reset();
        // What the boot loader and the firmware left on the screen.
        sim::FillScreen('L', 0x1F);
    }

    // Runs KrnMain, which must end by stopping the machine.
    void RunMain() { EXPECT_THROW(KrnMain(), sim::MachineStopped); }

    // Runs KrnMain, which must end in the task return into the threads,
    // ready to halt with the booting error should it ever be resumed.
    void RunMainToThreads()
    {
        try {
            KrnMain();
            ADD_FAILURE() << "KrnMain returned";
        } catch (const sim::StartupLeft& left) {
            EXPECT_EQ(left.resumeMessage, "Tavrina OS booting ERROR!!\r\n");
        }
    }
};

} // namespace

TEST_F(StartupTest, AllStepsSucceedOnAClearedScreenAndStartupEndsInTheThreads)
{
    RunMainToThreads();
    EXPECT_EQ(fake::calls, (Lines{"VgaInitializeDriver", "DyInitializeLibrary", "HalInitializeHal",
                                  "SysInitializeSyscall", "KbdInitializeDriver", "MshInitializeShell"}));
    EXPECT_EQ(sim::ScreenLines(), Lines{});
    EXPECT_EQ(sim::ScreenAttribute(0, 0), 0x07);
    EXPECT_EQ(sim::ScreenAttribute(79, 24), 0x07);
    EXPECT_EQ(Cursor(), Position(0, 0));
}

TEST_F(StartupTest, KernelStepFailurePrintsOneLinePerLevel)
{
    fake::behaviour["SysInitializeSyscall"] = {0, "SyspSetupSysCallgate() returned an error.\r\n"};
    RunMain();
    EXPECT_EQ(sim::ScreenLines(), (Lines{
                                 "SyspSetupSysCallgate() returned an error.",
                                 "SysInitializeSyscall() returned an error.",
                                 "KrnInitializeKernel() returned an error.",
                                 "Halting system...",
                             }));
    EXPECT_EQ(fake::calls.back(), "SysInitializeSyscall");
    EXPECT_EQ(Cursor(), Position(0, 4));
}

TEST_F(StartupTest, FirstKernelStepFailureStopsTheRest)
{
    fake::behaviour["HalInitializeHal"] = {0, "HalpInitializeProcessor() returned an error.\r\n"};
    RunMain();
    EXPECT_EQ(sim::ScreenLines(), (Lines{
                                 "HalpInitializeProcessor() returned an error.",
                                 "HalInitializeHal() returned an error.",
                                 "KrnInitializeKernel() returned an error.",
                                 "Halting system...",
                             }));
    EXPECT_EQ(fake::calls, (Lines{"VgaInitializeDriver", "DyInitializeLibrary", "HalInitializeHal"}));
}

TEST_F(StartupTest, DriverStepFailureHaltsWithItsMessage)
{
    fake::behaviour["KbdInitializeDriver"] = {0, ""};
    RunMain();
    EXPECT_EQ(sim::ScreenLines(), (Lines{"KbdInitializeDriver() returned an error.", "Halting system..."}));
    EXPECT_EQ(fake::calls.back(), "KbdInitializeDriver");

    fake::Reset();
    fake::behaviour["MshInitializeShell"] = {0, ""};
    RunMain();
    EXPECT_EQ(sim::ScreenLines(), (Lines{"MshInitializeShell() returned an error.", "Halting system..."}));
}

TEST_F(StartupTest, DisplayFailurePrintsOnlyItsOwnLineOverTheOldScreen)
{
    fake::behaviour["VgaInitializeDriver"] = {0, ""};
    RunMain();
    const std::string line = "VgaInitializeDriver() returned an error.";
    EXPECT_EQ(sim::ScreenRow(0), line + std::string(80 - line.size(), 'L'));
    EXPECT_EQ(sim::ScreenAttribute(0, 0), 0x07);
    EXPECT_EQ(sim::ScreenAttribute(line.size(), 0), 0x1F);
    // Nothing more: no "Halting system...", the rest of the old screen stays.
    for (uint32_t row = 1; row < 25; row++)
        EXPECT_EQ(sim::ScreenRow(row), std::string(80, 'L')) << "row " << row;
    EXPECT_EQ(fake::calls, Lines{"VgaInitializeDriver"});
    EXPECT_EQ(Cursor(), Position(0, 1));
}

TEST_F(StartupTest, SecondDisplayStepFailure)
{
    fake::behaviour["DyInitializeLibrary"] = {0, ""};
    RunMain();
    EXPECT_EQ(sim::ScreenRow(0).substr(0, 41), "DyInitializeLibrary() returned an error.L");
    EXPECT_EQ(sim::ScreenRow(1), std::string(80, 'L'));
    EXPECT_EQ(fake::calls, (Lines{"VgaInitializeDriver", "DyInitializeLibrary"}));
}

TEST_F(StartupTest, HaltSystemPrintsTheMessageThenHaltingSystem)
{
    KrnClearScreen();
    EXPECT_THROW(KrnHaltSystem("Tavrina OS booting ERROR!!\r\n"), sim::MachineStopped);
    EXPECT_EQ(sim::ScreenLines(), (Lines{"Tavrina OS booting ERROR!!", "Halting system..."}));
}

TEST_F(StartupTest, HaltSystemWithNullPrintsNothingAndKeepsTheInterruptFlag)
{
    sim::SetInterruptsEnabled(false);
    EXPECT_THROW(KrnHaltSystem(nullptr), sim::MachineStopped);
    EXPECT_EQ(sim::ScreenRow(0), std::string(80, 'L'));
    EXPECT_FALSE(sim::InterruptsEnabled());
    EXPECT_TRUE(sim::PortLog().empty());

    sim::SetInterruptsEnabled(true);
    EXPECT_THROW(KrnHaltSystem("x\r\n"), sim::MachineStopped);
    EXPECT_TRUE(sim::InterruptsEnabled());
}

TEST_F(StartupTest, YieldRaisesTheYieldInterrupt)
{
    int threadsRan = 0;
    sim::SetYieldHook([&] { threadsRan++; });
    KrnYield();
    KrnYield();
    EXPECT_EQ(sim::YieldCount(), 2u);
    EXPECT_EQ(threadsRan, 2);
}
