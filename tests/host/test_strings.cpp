// The byte and string routines.
#include <gtest/gtest.h>

#include <cstring>

#include "console/string_routines.h"

TEST(CompareString, ZeroExactlyWhenEqual)
{
    struct Case {
        const char* a;
        const char* b;
        int32_t expected;
    };
    const Case cases[] = {
        {"DIR", "DIR", 0},
        {"", "", 0},
        {"DIR", "DIRX", -'X'},  // the terminator differs from the X
        {"DIRX", "DIR", 'X'},
        {"a", "b", -1},
        {"b", "a", 1},
        // Signed 8-bit characters, difference kept to its low 8 bits.
        {"\x80", "a", 31},       // -128 - 97 = -225, low 8 bits 0x1F
        {"\xFF", "\x01", -2},    // -1 - 1
        {"\x01", "\xFF", 2},
        {"\x7F", "\x80", -1},    // 127 - (-128) = 255, low 8 bits 0xFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(KrnCompareString(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(UpperString, OnlyLettersChange)
{
    const std::pair<const char*, const char*> cases[] = {
        {"view.bmp", "VIEW.BMP"},
        {"ver 1.0", "VER 1.0"},
        {"az{`@[", "AZ{`@["},
        {"\xE1\x80q", "\xE1\x80Q"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        char buffer[32];
        std::strcpy(buffer, input);
        EXPECT_EQ(KrnUpperString(buffer), buffer);
        EXPECT_STREQ(buffer, expected);
    }
}

TEST(StringLength, CountsBytesBeforeTheTerminator)
{
    EXPECT_EQ(KrnStringLength(""), 0u);
    EXPECT_EQ(KrnStringLength("README.TXT"), 10u);
    EXPECT_EQ(KrnStringLength("ab\0cd"), 2u);
}

TEST(FindLastChar, SearchesFromTheTerminatorBackwards)
{
    char name[] = "TEST.EXE";
    EXPECT_EQ(KrnFindLastChar(name, '.'), name + 4);
    EXPECT_EQ(KrnFindLastChar(name, '/'), nullptr);
    EXPECT_EQ(KrnFindLastChar(name, 'T'), name + 3);
    EXPECT_EQ(KrnFindLastChar(name, '\0'), name + 8);

    char dots[] = "A.B.C";
    EXPECT_EQ(KrnFindLastChar(dots, '.'), dots + 3);
    char first[] = "Xyz";
    EXPECT_EQ(KrnFindLastChar(first, 'X'), first);

    char empty[] = "";
    EXPECT_EQ(KrnFindLastChar(empty, 'a'), nullptr);
    EXPECT_EQ(KrnFindLastChar(empty, '\0'), empty);
}

TEST(FindLastChar, NeverReadsBeforeTheString)
{
    // The byte before the string matches; it must not be found.
    char memory[] = "/abc";
    EXPECT_EQ(KrnFindLastChar(memory + 1, '/'), nullptr);
}

TEST(FillAndCopyMemory, CountZeroTouchesNothing)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    const uint8_t source[4] = {9, 9, 9, 9};
    EXPECT_EQ(KrnFillMemory(bytes, 0, 0), bytes);
    EXPECT_EQ(KrnCopyMemory(bytes, source, 0), bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

TEST(FillMemory, StoresTheLowByteCountTimes)
{
    uint8_t bytes[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(KrnFillMemory(bytes + 1, 0x1AB, 4), bytes + 1);
    const uint8_t expected[6] = {1, 0xAB, 0xAB, 0xAB, 0xAB, 1};
    EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
}

TEST(CopyMemory, CopiesLowestAddressFirst)
{
    char text[] = "abcdef";
    EXPECT_EQ(KrnCopyMemory(text + 1, text, 4), text + 1);
    // Destination inside the source, above its start: the copy reads the
    // bytes it has already written.
    EXPECT_STREQ(text, "aaaaaf");

    char other[] = "abcdef";
    KrnCopyMemory(other, other + 2, 3);
    EXPECT_STREQ(other, "cdedef");
}

TEST(CopyAndAppendString, CopyTheTerminatorToo)
{
    char buffer[16];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(KrnCopyString(buffer, "dir"), buffer);
    EXPECT_EQ(std::memcmp(buffer, "dir\0z", 5), 0);

    EXPECT_EQ(KrnAppendString(buffer, ".exe"), buffer);
    EXPECT_EQ(std::memcmp(buffer, "dir.exe\0z", 9), 0);

    char empty[16];
    std::memset(empty, 'z', sizeof empty);
    empty[0] = '\0';
    KrnAppendString(empty, "TYPE");
    EXPECT_EQ(std::memcmp(empty, "TYPE\0z", 6), 0);
}
