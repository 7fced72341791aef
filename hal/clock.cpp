// The real-time clock: CMOS registers behind the index port 0x70 and the
// data port 0x71. The clock updates its registers once a second, and a
// read during the update can mix two seconds, so a reading counts only
// when the update flag was clear and two readings in a row agree.
#include "hal/clock.h"

#include "boot/machine.h"

namespace {

constexpr uint32_t CMOS_INDEX_PORT = 0x70;
constexpr uint32_t CMOS_DATA_PORT = 0x71;
constexpr uint8_t CMOS_SECONDS = 0x00;
constexpr uint8_t CMOS_MINUTES = 0x02;
constexpr uint8_t CMOS_HOURS = 0x04;
constexpr uint8_t CMOS_DAY = 0x07;
constexpr uint8_t CMOS_MONTH = 0x08;
constexpr uint8_t CMOS_YEAR = 0x09;
constexpr uint8_t CMOS_STATUS_A = 0x0A;
constexpr uint8_t CMOS_STATUS_B = 0x0B;
constexpr uint8_t STATUS_A_UPDATING = 0x80;
constexpr uint8_t STATUS_B_24_HOURS = 0x02;
constexpr uint8_t STATUS_B_BINARY = 0x04;
constexpr uint8_t HOURS_PM = 0x80;
// An update takes under 2 ms; each look is a port access of about a
// microsecond, so this is several updates' worth.
constexpr uint32_t CLOCK_LOOKS = 10000;
constexpr uint32_t CLOCK_READINGS = 8;

uint8_t HalpReadCmos(uint8_t index)
{
    HalWritePortByte(CMOS_INDEX_PORT, index);
    return HalReadPortByte(CMOS_DATA_PORT);
}

struct HalpRawClock {
    uint8_t second, minute, hour, day, month, year;
    bool operator==(const HalpRawClock& other) const
    {
        return second == other.second && minute == other.minute && hour == other.hour && day == other.day &&
               month == other.month && year == other.year;
    }
};

bool HalpReadRaw(HalpRawClock* raw)
{
    uint32_t look = 0;
    while (HalpReadCmos(CMOS_STATUS_A) & STATUS_A_UPDATING) {
        if (++look == CLOCK_LOOKS)
            return false;
    }
    *raw = {HalpReadCmos(CMOS_SECONDS), HalpReadCmos(CMOS_MINUTES), HalpReadCmos(CMOS_HOURS),
            HalpReadCmos(CMOS_DAY),     HalpReadCmos(CMOS_MONTH),   HalpReadCmos(CMOS_YEAR)};
    return true;
}

// A register's value in binary; 0xFF (no valid value) for a BCD byte
// with a digit above 9.
uint8_t HalpBinary(uint8_t value, bool bcd)
{
    if (!bcd)
        return value;
    if ((value & 0x0F) > 9 || (value >> 4) > 9)
        return 0xFF;
    return static_cast<uint8_t>((value >> 4) * 10 + (value & 0x0F));
}

} // namespace

bool HalReadClock(HalClockTime* time)
{
    HalpRawClock first;
    HalpRawClock second;
    bool steady = false;
    for (uint32_t reading = 0; !steady && reading < CLOCK_READINGS; reading++) {
        if (!HalpReadRaw(&first) || !HalpReadRaw(&second))
            return false;
        steady = first == second;
    }
    if (!steady)
        return false;

    const uint8_t status = HalpReadCmos(CMOS_STATUS_B);
    const bool bcd = !(status & STATUS_B_BINARY);
    const bool pm = !(status & STATUS_B_24_HOURS) && (first.hour & HOURS_PM);
    uint8_t hour = HalpBinary(first.hour & static_cast<uint8_t>(~HOURS_PM), bcd);
    if (!(status & STATUS_B_24_HOURS) && hour != 0xFF) {
        // 12-hour form: 12 AM is midnight, 12 PM noon.
        if (hour == 12)
            hour = 0;
        if (pm)
            hour = static_cast<uint8_t>(hour + 12);
    }
    const HalClockTime read = {
        0, HalpBinary(first.month, bcd), HalpBinary(first.day, bcd), hour, HalpBinary(first.minute, bcd),
        HalpBinary(first.second, bcd)};
    const uint8_t year = HalpBinary(first.year, bcd);
    if (year > 99 || read.month < 1 || read.month > 12 || read.day < 1 || read.day > 31 || read.hour > 23 ||
        read.minute > 59 || read.second > 59)
        return false;
    *time = read;
    // Two digits of year: the FAT's dates run from 1980 to 2107.
    time->year = static_cast<uint16_t>(year < 80 ? 2000 + year : 1900 + year);
    return true;
}
