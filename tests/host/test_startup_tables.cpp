// The start-up sequence with the kernel's own tables: the steps that exist
// so far succeed, the screen is cleared, and start-up ends in the halt
// without a message.
#include <gtest/gtest.h>

#include "boot/startup.h"
#include "tests/host/sim/sim_test.h"

class StartupTablesTest : public SimTest {};

TEST_F(StartupTablesTest, StartupClearsTheScreenAndStopsSilently)
{
    sim::FillScreen('L', 0x1F);
    EXPECT_THROW(KrnMain(), sim::MachineStopped);
    for (uint32_t row = 0; row < 25; row++) {
        EXPECT_EQ(sim::ScreenRow(row), std::string(80, ' ')) << "row " << row;
        EXPECT_EQ(sim::ScreenAttribute(0, row), 0x07);
    }
    EXPECT_EQ(Cursor(), Position(0, 0));
    EXPECT_FALSE(sim::InterruptsEnabled());
}
