// The real-time clock of the PC's CMOS: the date and the time of day, for
// the dates the file system writes.
#pragma once

#include <stdint.h>

struct HalClockTime {
    uint16_t year; // 1980 to 2079
    uint8_t month; // 1-12
    uint8_t day;   // 1-31
    uint8_t hour;  // 0-23
    uint8_t minute;
    uint8_t second;
};

// The clock as it reads now; false when it gives no steady or no valid
// reading (a clock that is updating for good, or garbage), and then the
// time is left alone.
[[nodiscard]] bool HalReadClock(HalClockTime* time);
