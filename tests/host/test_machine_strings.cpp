// The machine layer's string instructions as the kernel runs them: the
// kernel's boot/machine.cpp itself, in a namespace of its own beside the
// simulated machine (its two C names renamed), at the edges the console and
// the format engine reach: empty runs, a difference in the first or the
// last doubleword, a limit of zero, a terminator just inside or outside
// the limit, an overlapping move down.
#include <gtest/gtest.h>

#include <stdint.h>

#include <cstring>
#include <string>

#define HalReadPortByte KernelReadPortByte
#define HalWritePortByte KernelWritePortByte
namespace kernel {
#include "boot/machine.cpp"
}
#undef HalReadPortByte
#undef HalWritePortByte

TEST(MachineStrings, CountEqualDwordsStopsAtTheFirstDifference)
{
    uint32_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t second[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(kernel::HalCountEqualDwords(first, second, 8), 8u);
    EXPECT_EQ(kernel::HalCountEqualDwords(first, second, 0), 0u);
    for (uint32_t differing = 0; differing < 8; differing++) {
        second[differing] ^= 0x00010000;
        for (uint32_t count = 0; count <= 8; count++)
            EXPECT_EQ(kernel::HalCountEqualDwords(first, second, count), count <= differing ? count : differing)
                << "difference at " << differing << ", count " << count;
        second[differing] ^= 0x00010000;
    }
}

TEST(MachineStrings, CopyAndFillDwordsTouchOnlyTheirCount)
{
    uint32_t area[12];
    for (uint32_t i = 0; i < 12; i++)
        area[i] = i;
    kernel::HalFillDwords(area + 2, 0x07200720, 3);
    kernel::HalFillDwords(area + 11, 0xFFFFFFFF, 0);
    const uint32_t filled[12] = {0, 1, 0x07200720, 0x07200720, 0x07200720, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(std::memcmp(area, filled, sizeof area), 0);

    // A move down over its own source, as a scroll on the adapter does.
    kernel::HalCopyDwords(area + 1, area + 3, 8);
    const uint32_t moved[12] = {0, 0x07200720, 0x07200720, 5, 6, 7, 8, 9, 10, 9, 10, 11};
    EXPECT_EQ(std::memcmp(area, moved, sizeof area), 0);
    kernel::HalCopyDwords(area, area + 6, 0);
    EXPECT_EQ(std::memcmp(area, moved, sizeof area), 0);
}

TEST(MachineStrings, CopyStringStopsAtTheTerminatorOrTheLimit)
{
    const struct {
        const char* source;
        uint32_t limit;
        uint32_t copied;
    } cases[] = {
        {"abcd", 0, 0}, {"abcd", 1, 1}, {"abcd", 3, 3}, {"abcd", 4, 4},
        {"abcd", 5, 4}, {"abcd", 0xFFFFFFFE, 4}, {"", 0, 0}, {"", 7, 0},
    };
    for (const auto& c : cases) {
        char destination[8];
        std::memset(destination, 'Z', sizeof destination);
        EXPECT_EQ(kernel::HalCopyString(destination, c.source, c.limit), c.copied) << c.source << ", " << c.limit;
        EXPECT_EQ(std::string(destination, sizeof destination),
                  std::string(c.source, c.copied) + std::string(sizeof destination - c.copied, 'Z'))
            << c.source << ", " << c.limit;
    }
}
