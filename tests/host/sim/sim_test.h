// A test fixture on a freshly reset simulated machine, with the console's
// cursor back at 0,0 and a guard band of sentinel bytes around the text
// buffer: every test also proves that nothing was written outside it.
#pragma once

#include <gtest/gtest.h>

#include "boot/machine.h"
#include "console/console.h"
#include "console/console_internal.h"
#include "tests/host/sim/sim_machine.h"

// A cursor position: column, row.
using Position = std::pair<uint16_t, uint16_t>;

class SimTest : public ::testing::Test {
protected:
    static constexpr uint32_t GUARD_BYTES = 4096;
    static constexpr uint8_t SENTINEL = 0xCC;
    static constexpr uint32_t TEXT_BYTES = 4000;

    void SetUp() override
    {
        sim::Reset();
        KrnpCursorColumn = 0;
        KrnpCursorRow = 0;
        for (uint32_t i = 1; i <= GUARD_BYTES; i++) {
            Text()[-static_cast<int32_t>(i)] = SENTINEL;
            Text()[TEXT_BYTES - 1 + i] = SENTINEL;
        }
    }

    void TearDown() override
    {
        for (uint32_t i = 1; i <= GUARD_BYTES; i++) {
            ASSERT_EQ(Text()[-static_cast<int32_t>(i)], SENTINEL) << "written below the text buffer";
            ASSERT_EQ(Text()[TEXT_BYTES - 1 + i], SENTINEL) << "written past the text buffer";
        }
    }

    static uint8_t* Text() { return sim::Memory() + HAL_TEXT_BUFFER_ADDRESS; }

    static Position Cursor() { return {KrnpCursorColumn, KrnpCursorRow}; }

    // The port writes of the hardware cursor for a position.
    static std::vector<sim::PortAccess> CursorPortWrites(uint32_t position)
    {
        return {
            {0x3D4, 0x0E, true},
            {0x3D5, static_cast<uint8_t>(position >> 8), true},
            {0x3D4, 0x0F, true},
            {0x3D5, static_cast<uint8_t>(position), true},
        };
    }
};
