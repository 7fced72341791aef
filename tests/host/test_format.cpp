// The format engine and the print routines built on it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/format.h"
#include "console/format_internal.h"
#include "tests/host/sim/sim_test.h"

namespace {

struct Formatted {
    std::string text;
    uint32_t result;
};

Formatted Format(const char* format, ...)
{
    char buffer[512];
    std::memset(buffer, 'Z', sizeof buffer);
    va_list arguments;
    va_start(arguments, format);
    const uint32_t result = KrnFormatString(buffer, format, arguments);
    va_end(arguments);
    return {buffer, result};
}

// The argument slots are 32-bit, so every case passes its arguments as such.
struct Case {
    const char* format;
    uint32_t a, b, c;
    const char* expected;
};

const Case NUMERIC_CASES[] = {
    {"%04d-%02d-%02d", 2003, 9, 6, "2003-09-06"},
    {"%7d", 144, 0, 0, "    144"},
    {"%2d", 144, 0, 0, "144"},
    {"%x", 255, 0, 0, "ff"},
    {"%X", 255, 0, 0, "FF"},
    {"%08b", 5, 0, 0, "00000101"},
    {"%o", 8, 0, 0, "10"},
    {"%u", 0xFFFFFFFF, 0, 0, "4294967295"},
    {"%d", 0xFFFFFFFF, 0, 0, "-1"},
    {"%i", 0xFFFFFFD6, 0, 0, "-42"},
    {"%d", 0x80000000, 0, 0, "-2147483648"},
    {"%u", 0x80000000, 0, 0, "2147483648"},
    {"%d", 0, 0, 0, "0"},
    {"%5x", 0, 0, 0, "    0"},
    {"%03u", 0, 0, 0, "000"},
    {"%X", 0xDEADBEEF, 0, 0, "DEADBEEF"},
    {"%x", 0xABCDEF01, 0, 0, "abcdef01"},
    {"%b", 0, 0, 0, "0"},
    {"%032b", 0xFFFFFFFF, 0, 0, "11111111111111111111111111111111"},
    {"%o", 0xFFFFFFFF, 0, 0, "37777777777"},
    // The width counts digits and fill, not the sign; the sign comes first.
    {"%5d", 0xFFFFFFD6, 0, 0, "-   42"},
    {"%05d", 0xFFFFFFD6, 0, 0, "-00042"},
    // "0" after a digit is part of the width, not a fill flag.
    {"%10d", 7, 0, 0, "         7"},
    // "-" is no flag but an unknown conversion: dropped with no argument taken.
    {"[%3d|%-3d]", 5, 6, 0, "[  5|3d]"},
    // Percent, unknown conversions and length modifiers.
    {"100%%", 0, 0, 0, "100%"},
    {"%q%d", 5, 0, 0, "5"},
    {"%ld%d", 7, 0, 0, "d7"},
    {"%c", 0x141, 0, 0, "A"},
    {"%c%c", 'O', 'K', 0, "OK"},
    {"ab", 0, 0, 0, "ab"},
    {"", 0, 0, 0, ""},
    // Widths above 32 are taken as 32; a huge width does not overflow.
    {"%40d", 1, 0, 0, "                               1"},
    {"%099999999999u", 12, 0, 0, "00000000000000000000000000000012"},
    {"%33b", 1, 0, 0, "                               1"},
    // A format that ends inside a conversion ends the output there.
    {"abc%", 1, 0, 0, "abc"},
    {"abc%05", 1, 0, 0, "abc"},
    {"%", 1, 0, 0, ""},
};

} // namespace

TEST(FormatString, NumericAndPlainCases)
{
    for (const Case& c : NUMERIC_CASES) {
        const Formatted out = Format(c.format, c.a, c.b, c.c);
        EXPECT_EQ(out.text, c.expected) << "format \"" << c.format << '"';
        EXPECT_EQ(out.result, std::strlen(c.expected) + 1) << "format \"" << c.format << '"';
    }
}

TEST(FormatString, StringsIgnoreTheWidth)
{
    EXPECT_EQ(Format("%5s", "ab").text, "ab");
    EXPECT_EQ(Format("%s=%d", "x", 3).text, "x=3");
    EXPECT_EQ(Format("%s", "").text, "");
    const Formatted null = Format("[%s]", static_cast<const char*>(nullptr));
    EXPECT_EQ(null.text, "[(null)]");
    EXPECT_EQ(null.result, 9u);
}

TEST(FormatString, ResultCountsTheTerminator)
{
    EXPECT_EQ(Format("ab").result, 3u);
    EXPECT_EQ(Format("").result, 1u);
    EXPECT_EQ(Format("%d", 12345).result, 6u);
}

namespace {

uint32_t FormatBounded(char* destination, uint32_t room, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const uint32_t result = KrnpFormatString(destination, room, format, arguments);
    va_end(arguments);
    return result;
}

} // namespace

TEST(FormatString, BoundedEngineNeverWritesPastItsRoom)
{
    char buffer[16];
    std::memset(buffer, 'Z', sizeof buffer);
    const uint32_t result = FormatBounded(buffer, 8, "%s-%08x", "abcd", 0x1234);
    EXPECT_EQ(result, 8u);
    EXPECT_EQ(std::memcmp(buffer, "abcd-00\0ZZZZZZZZ", 16), 0);
}

class PrintTest : public SimTest {};

TEST_F(PrintTest, PrintfWritesAtTheCursorInGrey)
{
    KrnSetCursorPos(3, 2);
    sim::FillScreen(' ', 0x4F);
    EXPECT_EQ(KrnPrintf("%s %d\r\n", "ver", 1), 8u);
    EXPECT_EQ(sim::ScreenRow(2).substr(0, 10), "   ver 1  ");
    EXPECT_EQ(sim::ScreenAttribute(3, 2), 0x07);
    EXPECT_EQ(sim::ScreenAttribute(8, 2), 0x4F);
    EXPECT_EQ(Cursor(), Position(0, 3));
}

namespace {

uint32_t PrintAt(uint8_t attribute, uint16_t column, uint16_t row, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const uint32_t result = KrnVPrintfAt(attribute, column, row, format, arguments);
    va_end(arguments);
    return result;
}

} // namespace

TEST_F(PrintTest, VPrintfAtUsesPositionAndAttribute)
{
    sim::FillScreen('.', 0x07);
    EXPECT_EQ(PrintAt(0x1E, 70, 10, "%u%%", 99u), 4u);
    EXPECT_EQ(sim::ScreenRow(10).substr(69, 5), ".99%.");
    EXPECT_EQ(sim::ScreenAttribute(70, 10), 0x1E);
    EXPECT_EQ(sim::ScreenAttribute(72, 10), 0x1E);
    EXPECT_EQ(Cursor(), Position(73, 10));
}

TEST_F(PrintTest, VPrintfAtCutsTextAfter259Characters)
{
    const std::string longText(300, 'x');
    EXPECT_EQ(PrintAt(0x07, 0, 0, "%s", longText.c_str()), 260u);
    // 259 characters: rows 0-2 full, 19 on row 3, then the cursor.
    EXPECT_EQ(sim::ScreenRow(2), std::string(80, 'x'));
    EXPECT_EQ(sim::ScreenRow(3), std::string(19, 'x') + std::string(61, '\0'));
    EXPECT_EQ(Cursor(), Position(19, 3));
}
