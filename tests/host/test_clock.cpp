// The real-time clock read through a model of the CMOS: BCD and binary,
// 12 and 24 hours, the update in progress, a second ticking between two
// readings, and registers no clock would hold.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "hal/clock.h"
#include "tests/host/sim/sim_test.h"

namespace {

// The CMOS behind ports 0x70 and 0x71: 128 registers, the index written
// first. Status A's update flag reads set for the first updatingLooks
// reads of it; after tickAfter reads of the seconds register, the clock
// moves on one second.
struct Cmos {
    std::array<uint8_t, 128> registers = {};
    uint8_t index = 0;
    uint32_t updatingLooks = 0;
    uint32_t secondsReads = 0;
    uint32_t tickAfter = 0; // 0: never
    uint8_t nextSecond = 0;

    uint8_t Read()
    {
        if (index == 0x0A) {
            const bool updating = updatingLooks > 0;
            if (updatingLooks > 0 && updatingLooks != UINT32_MAX)
                updatingLooks--;
            return static_cast<uint8_t>(registers[0x0A] | (updating ? 0x80 : 0));
        }
        if (index == 0x00 && tickAfter != 0 && ++secondsReads == tickAfter)
            registers[0x00] = nextSecond;
        return registers[index];
    }
};

class ClockTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        cmos = Cmos{};
        sim::SetPortWriter([this](uint16_t port, uint8_t value) {
            if (port == 0x70)
                cmos.index = value & 0x7F;
        });
        sim::SetPortReader([this](uint16_t port) -> uint8_t { return port == 0x71 ? cmos.Read() : 0xFF; });
    }

    // Sets the clock's registers: status B, then second, minute, hour, day, month, year.
    void Set(uint8_t statusB, uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month, uint8_t year)
    {
        cmos.registers[0x0B] = statusB;
        cmos.registers[0x00] = second;
        cmos.registers[0x02] = minute;
        cmos.registers[0x04] = hour;
        cmos.registers[0x07] = day;
        cmos.registers[0x08] = month;
        cmos.registers[0x09] = year;
    }

    static std::string Text(const HalClockTime& t)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        return text;
    }

    Cmos cmos;
};

constexpr uint8_t BCD_24 = 0x02;
constexpr uint8_t BCD_12 = 0x00;
constexpr uint8_t BINARY_24 = 0x06;

} // namespace

TEST_F(ClockTest, TheClockReadsInEachOfItsForms)
{
    const struct {
        const char* form;
        uint8_t statusB, second, minute, hour, day, month, year;
        const char* expected;
    } cases[] = {
        {"BCD, 24 hours", BCD_24, 0x59, 0x34, 0x23, 0x31, 0x12, 0x26, "2026-12-31 23:34:59"},
        {"binary, 24 hours", BINARY_24, 7, 5, 13, 3, 1, 27, "2027-01-03 13:05:07"},
        {"BCD, 12 hours, PM", BCD_12, 0x00, 0x15, 0x80 | 0x03, 0x01, 0x06, 0x99, "1999-06-01 15:15:00"},
        {"12 AM is midnight", BCD_12, 0x00, 0x00, 0x12, 0x01, 0x01, 0x80, "1980-01-01 00:00:00"},
        {"12 PM is noon", BCD_12, 0x00, 0x00, 0x80 | 0x12, 0x29, 0x02, 0x00, "2000-02-29 12:00:00"},
        {"binary, 12 hours, PM", 0x04, 30, 45, 0x80 | 11, 15, 8, 79, "2079-08-15 23:45:30"},
    };
    for (const auto& c : cases) {
        Set(c.statusB, c.second, c.minute, c.hour, c.day, c.month, c.year);
        HalClockTime time = {};
        ASSERT_TRUE(HalReadClock(&time)) << c.form;
        EXPECT_EQ(Text(time), c.expected) << c.form;
    }
}

TEST_F(ClockTest, AReadingWaitsForTheUpdateAndForTwoThatAgree)
{
    Set(BCD_24, 0x10, 0x20, 0x08, 0x03, 0x01, 0x27);
    cmos.updatingLooks = 50;
    // A second ticks between the first two readings: the steady one counts.
    cmos.tickAfter = 2;
    cmos.nextSecond = 0x11;
    HalClockTime time = {};
    ASSERT_TRUE(HalReadClock(&time));
    EXPECT_EQ(Text(time), "2027-01-03 08:20:11");
}

TEST_F(ClockTest, AClockThatNeverSettlesOrHoldsNoDateGivesNone)
{
    const HalClockTime untouched = {1999, 9, 9, 9, 9, 9};
    const struct {
        const char* clock;
        uint8_t statusB, second, minute, hour, day, month, year;
        uint32_t updatingLooks;
    } cases[] = {
        {"always updating", BCD_24, 0x00, 0x00, 0x00, 0x01, 0x01, 0x27, UINT32_MAX},
        {"a BCD digit above 9", BCD_24, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x27, 0},
        {"month 13", BCD_24, 0x00, 0x00, 0x00, 0x01, 0x13, 0x27, 0},
        {"day 0", BCD_24, 0x00, 0x00, 0x00, 0x00, 0x01, 0x27, 0},
        {"hour 24", BINARY_24, 0, 0, 24, 1, 1, 27, 0},
        {"year 100 in binary", BINARY_24, 0, 0, 0, 1, 1, 100, 0},
        {"a floating bus", 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0},
    };
    for (const auto& c : cases) {
        Set(c.statusB, c.second, c.minute, c.hour, c.day, c.month, c.year);
        cmos.updatingLooks = c.updatingLooks;
        HalClockTime time = untouched;
        EXPECT_FALSE(HalReadClock(&time)) << c.clock;
        EXPECT_EQ(Text(time), Text(untouched)) << c.clock;
    }
}
