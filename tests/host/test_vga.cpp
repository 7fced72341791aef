// The VGA driver against the model of the adapter (sim/vga_adapter.h): the
// register sets, the mode switch, the font plane and the DAC. Then the
// built-in font itself, and its generator on broken drawings.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graphics/vga.h"
#include "graphics/vga_internal.h"
#include "tests/host/sim/vga_test.h"
#include "tests/host/sim/vga_traffic.h"

using namespace sim::vga;
using sim::Concat;
using sim::R;
using sim::Traffic;
using sim::W;

// --- The register sets -------------------------------------------------------

TEST(VgaRegisterSets, HoldTheTimingOfBothModes)
{
    EXPECT_EQ(Bytes(VgapTextRegisters, VgapTextRegisters + VGA_REGISTER_SET_BYTES), TEXT_SET.Flat());
    EXPECT_EQ(Bytes(VgapGraphicsRegisters, VgapGraphicsRegisters + VGA_REGISTER_SET_BYTES), GRAPHICS_SET.Flat());
}

// --- Switching modes ---------------------------------------------------------

TEST_F(VgaTest, GraphicsModeWritesTheGraphicsSetAndNothingElse)
{
    Initialize();
    EXPECT_EQ(VgaSetVideoMode(VGA_MODE_GRAPHICS), 1u);
    EXPECT_EQ(sim::PortLog(), RegisterTraffic(GRAPHICS_SET.Flat()));
    // No font and no palette: the DAC is as the firmware left it.
    for (uint32_t i = 0; i < 256; i++)
        for (uint32_t c = 0; c < 3; c++)
            ASSERT_EQ(vga.dac[i][c], FirmwareColour(i, c));
}

TEST_F(VgaTest, TextModeWritesTheTextSetThenTheFontThenTheTextColours)
{
    Initialize();
    EXPECT_EQ(VgaSetVideoMode(VGA_MODE_TEXT), 1u);
    EXPECT_EQ(sim::PortLog(), Concat({RegisterTraffic(TEXT_SET.Flat()),
                                      FontTraffic(), PaletteRestoreTraffic()}));
    for (uint32_t n = 0; n < 256; n++)
        ASSERT_EQ(std::memcmp(Window() + 32 * n, VgapFont + 16 * n, 16), 0) << "glyph " << n;
}

TEST_F(VgaTest, EachSetReachesTheAdapterThoughTheFirmwareLockedTheTiming)
{
    const struct {
        uint32_t mode;
        const RegisterSet* set;
    } cases[] = {{VGA_MODE_GRAPHICS, &GRAPHICS_SET}, {VGA_MODE_TEXT, &TEXT_SET}, {VGA_MODE_GRAPHICS, &GRAPHICS_SET}};
    Initialize();
    for (const auto& c : cases) {
        ASSERT_EQ(VgaSetVideoMode(c.mode), 1u);
        EXPECT_EQ(vga.misc, c.set->misc) << c.mode;
        EXPECT_EQ(vga.Sequencer(), c.set->sequencer) << c.mode;
        EXPECT_EQ(vga.Crtc(), c.set->crtc) << c.mode;
        EXPECT_EQ(vga.Graphics(), c.set->graphics) << c.mode;
        EXPECT_EQ(vga.Attribute(), c.set->attribute) << c.mode;
        EXPECT_TRUE(vga.paletteSource) << "the display stays off";
    }
}

TEST_F(VgaTest, TheClockChangesOnlyWhileTheSequencerIsHeld)
{
    // The model loses sync when the clock changes under a running sequencer.
    sim::vga::FakeVga unprotected;
    unprotected.misc = 0x67;
    unprotected.sequencer[0x00] = 0x03;
    unprotected.Write(MISC, 0x63);
    ASSERT_TRUE(unprotected.lostSync);

    // As the firmware's text mode leaves it: the 28 MHz clock, running.
    vga.misc = 0x67;
    vga.sequencer[0x00] = 0x03;
    Initialize();
    // Each switch changes the clock (25 MHz for graphics).
    for (uint32_t mode : {VGA_MODE_GRAPHICS, VGA_MODE_TEXT, VGA_MODE_GRAPHICS}) {
        ASSERT_EQ(VgaSetVideoMode(mode), 1u);
        EXPECT_FALSE(vga.lostSync) << mode;
        EXPECT_EQ(vga.sequencer[0x00], 0x03) << "the sequencer runs again, " << mode;
    }
}

TEST_F(VgaTest, OtherModesAreRefusedWithoutTouchingTheAdapter)
{
    Initialize();
    for (uint32_t mode : {2u, 3u, 0x13u, 0xFFFFFFFFu}) {
        EXPECT_EQ(VgaSetVideoMode(mode), 0u) << mode;
        EXPECT_EQ(VgaGetFrameBuffer(), 0u) << "the mode stays unset";
    }
    ASSERT_EQ(VgaSetVideoMode(VGA_MODE_GRAPHICS), 1u);
    sim::PortLog().clear();
    EXPECT_EQ(VgaSetVideoMode(2), 0u);
    EXPECT_EQ(VgaGetFrameBuffer(), 0xA0000u) << "the mode stays graphics";
    EXPECT_TRUE(sim::PortLog().empty());
    for (uint32_t i = 0; i < FONT_WINDOW_BYTES; i++)
        ASSERT_EQ(Window()[i], PLANE_FILL);
}

TEST_F(VgaTest, FrameBufferFollowsTheMode)
{
    ASSERT_EQ(VgaInitializeDriver(), 1u);
    EXPECT_EQ(VgaGetFrameBuffer(), 0u) << "before the first switch";
    const struct {
        uint32_t mode;
        uint32_t frameBuffer;
    } steps[] = {{VGA_MODE_GRAPHICS, 0xA0000}, {VGA_MODE_TEXT, 0xB8000}, {VGA_MODE_TEXT, 0xB8000},
                 {VGA_MODE_GRAPHICS, 0xA0000}};
    for (const auto& step : steps) {
        ASSERT_EQ(VgaSetVideoMode(step.mode), 1u);
        EXPECT_EQ(VgaGetFrameBuffer(), step.frameBuffer) << step.mode;
    }
    // Start-up leaves the mode unset, whatever came before.
    ASSERT_EQ(VgaInitializeDriver(), 1u);
    EXPECT_EQ(VgaGetFrameBuffer(), 0u);
}

// --- Writing a register set --------------------------------------------------

TEST_F(VgaTest, SetCannotLockTheTimingItWrites)
{
    const struct {
        uint8_t adapter03, adapter11;  // before the write
        uint8_t set03, set11;          // in the register set
        Unlock unlock;
        uint8_t written03, written11;
    } cases[] = {
        // Locked: the unlock's write of 0x03 is dropped, 0x11 opens the rest.
        {0x82, 0x8E, 0x02, 0x8E, {0x82, 0x82, 0x8E, 0x0E}, 0x82, 0x0E},
        // Open, but 0x10 and 0x11 hidden until 0x03 bit 7 is set.
        {0x02, 0x0E, 0x15, 0xFF, {0x02, 0x82, 0x0E, 0x0E}, 0x95, 0x7F},
        // The other bits go back as they were read.
        {0x9F, 0xFF, 0x82, 0x0E, {0x9F, 0x9F, 0xFF, 0x7F}, 0x82, 0x0E},
    };
    for (const auto& c : cases) {
        vga.crtc[0x03] = c.adapter03;
        vga.crtc[0x11] = c.adapter11;
        Bytes set = TEXT_SET.Flat();
        set[6 + 0x03] = c.set03;
        set[6 + 0x11] = c.set11;
        sim::PortLog().clear();
        EXPECT_EQ(VgapWriteRegisters(set.data()), 1u);
        Bytes written = set;
        written[6 + 0x03] = c.written03;
        written[6 + 0x11] = c.written11;
        EXPECT_EQ(sim::PortLog(), RegisterTraffic(written, c.unlock)) << int(c.set03) << " " << int(c.set11);
        EXPECT_EQ(vga.Crtc(), Bytes(written.begin() + 6, written.begin() + 31)) << "CRTC 0-7 were locked";
        // The set left the adapter open: another set still gets through.
        vga.crtc[0x00] = 0x00;
        EXPECT_EQ(VgapWriteRegisters(VgapGraphicsRegisters), 1u);
        EXPECT_EQ(vga.Crtc(), GRAPHICS_SET.crtc) << int(c.set03) << " " << int(c.set11);
    }
}

TEST_F(VgaTest, EveryAttributeIndexFollowsAFlipFlopResetAndTheDisplayComesBackOn)
{
    Bytes set = GRAPHICS_SET.Flat();
    ASSERT_EQ(VgapWriteRegisters(set.data()), 1u);
    const Traffic& log = sim::PortLog();
    // The attribute controller's part: 21 index/value pairs, then the
    // palette address source bit on its own.
    std::vector<size_t> attributeWrites;
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].port == ATTRIBUTE)
            attributeWrites.push_back(i);
    ASSERT_EQ(attributeWrites.size(), 2u * 21 + 1);
    for (size_t k = 0; k < attributeWrites.size(); k += 2) {
        const size_t at = attributeWrites[k];
        ASSERT_GT(at, 0u);
        EXPECT_EQ(log[at - 1], R(INPUT_STATUS, 0x00)) << "index write " << k / 2;
        EXPECT_EQ(log[at].value, k / 2 < 21 ? k / 2 : 0x20);
    }
    EXPECT_EQ(log.back(), W(ATTRIBUTE, 0x20));
}

// --- The font plane ----------------------------------------------------------

TEST_F(VgaTest, FontGoesIntoPlaneTwoWithOddEvenOffAndTheRegistersComeBackAsTheTextSetHasThem)
{
    // Values an adapter might read back after the text set was written
    // (Bochs gives 0x0C for graphics register 06): none of them may stay.
    vga.sequencer[0x02] = 0x05;
    vga.sequencer[0x04] = 0x0A;
    vga.graphics[0x04] = 0x01;
    vga.graphics[0x05] = 0x53;
    vga.graphics[0x06] = 0x0C;
    Bytes atOpen, atClose;
    bool open = false;
    vga.afterWrite = [&] {
        if (vga.FontPlaneOpen() != open) {
            open = !open;
            (open ? atOpen : atClose).assign(Window(), Window() + FONT_WINDOW_BYTES);
        }
    };
    Bytes glyphs(256 * 16);
    for (size_t i = 0; i < glyphs.size(); i++)
        glyphs[i] = static_cast<uint8_t>(i * 7 + i / 16);
    VgapWriteFont(glyphs.data(), 16);

    EXPECT_EQ(sim::PortLog(), FontTraffic()) << "no register is read";
    EXPECT_EQ(vga.sequencer[0x02], 0x03);
    EXPECT_EQ(vga.sequencer[0x04], 0x02);
    EXPECT_EQ(vga.graphics[0x04], 0x00);
    EXPECT_EQ(vga.graphics[0x05], 0x10);
    EXPECT_EQ(vga.graphics[0x06], 0x0E);
    // The plane was open once, empty when it opened and holding the font
    // when it closed: the glyphs went in while plane 2 was mapped.
    ASSERT_EQ(atOpen.size(), FONT_WINDOW_BYTES);
    ASSERT_EQ(atClose.size(), FONT_WINDOW_BYTES);
    EXPECT_EQ(atOpen, Bytes(FONT_WINDOW_BYTES, PLANE_FILL));
    EXPECT_EQ(atClose, Bytes(Window(), Window() + FONT_WINDOW_BYTES));
}

TEST_F(VgaTest, EachGlyphFillsTheTopOfItsSlot)
{
    for (uint32_t bytesPerGlyph : {16u, 8u}) {
        std::memset(Window(), PLANE_FILL, FONT_WINDOW_BYTES);
        Bytes glyphs(256 * bytesPerGlyph);
        for (size_t i = 0; i < glyphs.size(); i++)
            glyphs[i] = static_cast<uint8_t>(i % 251 + 1);
        VgapWriteFont(glyphs.data(), bytesPerGlyph);
        for (uint32_t n = 0; n < 256; n++) {
            const uint8_t* slot = Window() + 32 * n;
            for (uint32_t row = 0; row < 32; row++) {
                const uint8_t expected = row < bytesPerGlyph ? glyphs[bytesPerGlyph * n + row] : PLANE_FILL;
                ASSERT_EQ(slot[row], expected) << "glyph " << n << " row " << row << ", " << bytesPerGlyph << " bytes";
            }
        }
    }
}

TEST_F(VgaTest, SetPlaneSelectsOneMapForReadingAndWriting)
{
    const struct {
        uint32_t plane;
        uint8_t readMap, mapMask;
    } cases[] = {{0, 0, 0x01}, {1, 1, 0x02}, {2, 2, 0x04}, {3, 3, 0x08}, {6, 2, 0x04}, {0xFFFFFFFD, 1, 0x02}};
    for (const auto& c : cases) {
        sim::PortLog().clear();
        VgapSetPlane(c.plane);
        EXPECT_EQ(sim::PortLog(), (Traffic{W(GC_INDEX, 0x04), W(GC_DATA, c.readMap), W(SEQ_INDEX, 0x02),
                                           W(SEQ_DATA, c.mapMask)}))
            << c.plane;
    }
}

// --- The DAC -----------------------------------------------------------------

TEST_F(VgaTest, StartUpReadsTheSixteenTextColoursAndChangesNothing)
{
    ASSERT_EQ(VgaInitializeDriver(), 1u);
    Traffic expected;
    for (uint8_t reg : TEXT_DAC_REGISTERS) {
        expected.push_back(W(DAC_READ_INDEX, reg));
        for (uint32_t c = 0; c < 3; c++)
            expected.push_back(R(DAC_DATA, FirmwareColour(reg, c)));
    }
    EXPECT_EQ(sim::PortLog(), expected);
}

TEST_F(VgaTest, TextModeBringsBackTheStartUpColoursOverAPicturesPalette)
{
    Initialize();
    ASSERT_EQ(VgaSetVideoMode(VGA_MODE_GRAPHICS), 1u);
    const std::vector<VgaPaletteEntry> picture = SomePalette(256);
    VgaSetPalette(picture.data(), 256);
    // The firmware's colours are gone from the DAC; only the saved copy has them.
    for (uint8_t reg : TEXT_DAC_REGISTERS)
        ASSERT_EQ(vga.dac[reg][0], picture[reg].red);
    sim::PortLog().clear();
    ASSERT_EQ(VgaSetVideoMode(VGA_MODE_TEXT), 1u);

    const Traffic restore = PaletteRestoreTraffic();
    const Traffic& log = sim::PortLog();
    ASSERT_GE(log.size(), restore.size());
    EXPECT_EQ(Traffic(log.end() - restore.size(), log.end()), restore);
    const std::set<uint32_t> text(TEXT_DAC_REGISTERS, TEXT_DAC_REGISTERS + 16);
    for (uint32_t i = 0; i < 256; i++) {
        const bool isText = text.count(i) != 0;
        EXPECT_EQ(vga.dac[i][0], isText ? FirmwareColour(i, 0) : picture[i].red) << i;
        EXPECT_EQ(vga.dac[i][1], isText ? FirmwareColour(i, 1) : picture[i].green) << i;
        EXPECT_EQ(vga.dac[i][2], isText ? FirmwareColour(i, 2) : picture[i].blue) << i;
    }
}

TEST_F(VgaTest, PaletteLoadsFromRegisterZeroRedGreenBlue)
{
    for (uint32_t count : {0u, 1u, 17u, 256u}) {
        const std::vector<VgaPaletteEntry> palette = SomePalette(256);
        sim::PortLog().clear();
        VgaSetPalette(palette.data(), count);
        Traffic expected{W(DAC_WRITE_INDEX, 0)};
        for (uint32_t i = 0; i < count; i++)
            expected.insert(expected.end(),
                            {W(DAC_DATA, palette[i].red), W(DAC_DATA, palette[i].green), W(DAC_DATA, palette[i].blue)});
        EXPECT_EQ(sim::PortLog(), expected) << count;
        for (uint32_t i = 0; i < 256; i++) {
            const bool loaded = i < count;
            ASSERT_EQ(vga.dac[i][0], loaded ? palette[i].red : FirmwareColour(i, 0)) << count << " " << i;
            ASSERT_EQ(vga.dac[i][2], loaded ? palette[i].blue : FirmwareColour(i, 2)) << count << " " << i;
        }
    }
}

// --- The font ----------------------------------------------------------------

namespace {

const uint8_t* Glyph(uint32_t code) { return VgapFont + 16 * code; }

bool Pixel(uint32_t code, uint32_t x, uint32_t y) { return (Glyph(code)[y] & (0x80 >> x)) != 0; }

std::set<uint32_t> SetColumns(uint32_t code, uint32_t row)
{
    std::set<uint32_t> columns;
    for (uint32_t x = 0; x < 8; x++)
        if (Pixel(code, x, row))
            columns.insert(x);
    return columns;
}

std::set<uint32_t> SetRows(uint32_t code, uint32_t column)
{
    std::set<uint32_t> rows;
    for (uint32_t y = 0; y < 16; y++)
        if (Pixel(code, column, y))
            rows.insert(y);
    return rows;
}

// The first and last rows with ink.
std::pair<int, int> InkRows(uint32_t code)
{
    int first = -1, last = -1;
    for (int y = 0; y < 16; y++) {
        if (Glyph(code)[y] != 0) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    return {first, last};
}

std::string Picture(uint32_t code)
{
    std::string picture = "\n";
    for (uint32_t y = 0; y < 16; y++) {
        for (uint32_t x = 0; x < 8; x++)
            picture += Pixel(code, x, y) ? '#' : '.';
        picture += '\n';
    }
    return picture;
}

// Where lines meet the cell's edges: single lines through column 4 and
// row 7, double lines through columns 3 and 5 and rows 6 and 8. Neighbours
// join because every glyph uses the same places.
constexpr uint32_t SINGLE_COLUMN = 4;
constexpr uint32_t SINGLE_ROW = 7;
const std::set<uint32_t> NONE = {};
const std::set<uint32_t> SINGLE_COLUMNS = {SINGLE_COLUMN};
const std::set<uint32_t> DOUBLE_COLUMNS = {3, 5};
const std::set<uint32_t> SINGLE_ROWS = {SINGLE_ROW};
const std::set<uint32_t> DOUBLE_ROWS = {6, 8};

// The lines of each box-drawing character: up, down, left, right; 0 none,
// 1 single, 2 double.
struct BoxGlyph {
    uint8_t code;
    const char* arms;
};
const BoxGlyph BOX_GLYPHS[] = {
    {0xB3, "1100"}, {0xB4, "1110"}, {0xB5, "1120"}, {0xB6, "2210"}, {0xB7, "0210"}, {0xB8, "0120"},
    {0xB9, "2220"}, {0xBA, "2200"}, {0xBB, "0220"}, {0xBC, "2020"}, {0xBD, "2010"}, {0xBE, "1020"},
    {0xBF, "0110"}, {0xC0, "1001"}, {0xC1, "1011"}, {0xC2, "0111"}, {0xC3, "1101"}, {0xC4, "0011"},
    {0xC5, "1111"}, {0xC6, "1102"}, {0xC7, "2201"}, {0xC8, "2002"}, {0xC9, "0202"}, {0xCA, "2022"},
    {0xCB, "0222"}, {0xCC, "2202"}, {0xCD, "0022"}, {0xCE, "2222"}, {0xCF, "1022"}, {0xD0, "2011"},
    {0xD1, "0122"}, {0xD2, "0211"}, {0xD3, "2001"}, {0xD4, "1002"}, {0xD5, "0102"}, {0xD6, "0201"},
    {0xD7, "2211"}, {0xD8, "1122"}, {0xD9, "1010"}, {0xDA, "0101"},
};

const std::set<uint32_t>& EdgeColumns(char arm) { return arm == '1' ? SINGLE_COLUMNS : arm == '2' ? DOUBLE_COLUMNS : NONE; }
const std::set<uint32_t>& EdgeRows(char arm) { return arm == '1' ? SINGLE_ROWS : arm == '2' ? DOUBLE_ROWS : NONE; }

// Codes whose ink may touch column 7: the line, shade and block
// characters, and the two inverted ones that fill their cell.
bool MayUseColumnSeven(uint32_t code) { return (code >= 0xB0 && code <= 0xDF) || code == 0x08 || code == 0x0A; }

} // namespace

TEST(VgaFont, EveryLineCharacterMeetsEachEdgeWhereItsNeighboursDo)
{
    for (const BoxGlyph& box : BOX_GLYPHS) {
        const char up = box.arms[0], down = box.arms[1], left = box.arms[2], right = box.arms[3];
        EXPECT_EQ(SetColumns(box.code, 0), EdgeColumns(up)) << std::hex << int(box.code) << Picture(box.code);
        EXPECT_EQ(SetColumns(box.code, 15), EdgeColumns(down)) << std::hex << int(box.code) << Picture(box.code);
        EXPECT_EQ(SetRows(box.code, 0), EdgeRows(left)) << std::hex << int(box.code) << Picture(box.code);
        EXPECT_EQ(SetRows(box.code, 7), EdgeRows(right)) << std::hex << int(box.code) << Picture(box.code);
        // Each line runs unbroken from its edge into the middle of the cell.
        for (uint32_t x : EdgeColumns(up))
            for (uint32_t y = 0; y <= 6; y++)
                EXPECT_TRUE(Pixel(box.code, x, y)) << std::hex << int(box.code) << Picture(box.code);
        for (uint32_t x : EdgeColumns(down))
            for (uint32_t y = 8; y <= 15; y++)
                EXPECT_TRUE(Pixel(box.code, x, y)) << std::hex << int(box.code) << Picture(box.code);
        for (uint32_t y : EdgeRows(left))
            for (uint32_t x = 0; x <= 3; x++)
                EXPECT_TRUE(Pixel(box.code, x, y)) << std::hex << int(box.code) << Picture(box.code);
        for (uint32_t y : EdgeRows(right))
            for (uint32_t x = 5; x <= 7; x++)
                EXPECT_TRUE(Pixel(box.code, x, y)) << std::hex << int(box.code) << Picture(box.code);
    }
}

TEST(VgaFont, StraightLinesCrossTheWholeCell)
{
    EXPECT_EQ(Glyph(0xC4)[SINGLE_ROW], 0xFF) << Picture(0xC4);
    EXPECT_EQ(SetRows(0xB3, SINGLE_COLUMN).size(), 16u) << Picture(0xB3);
    EXPECT_EQ(Glyph(0xCD)[6], 0xFF) << Picture(0xCD);
    EXPECT_EQ(Glyph(0xCD)[8], 0xFF) << Picture(0xCD);
    EXPECT_EQ(SetRows(0xBA, 3).size(), 16u) << Picture(0xBA);
    EXPECT_EQ(SetRows(0xBA, 5).size(), 16u) << Picture(0xBA);
    // Single lines meet in the middle.
    for (uint32_t code : {0xB4, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xD9, 0xDA})
        EXPECT_TRUE(Pixel(code, SINGLE_COLUMN, SINGLE_ROW)) << std::hex << code << Picture(code);
}

TEST(VgaFont, BlocksAndShadesFillTheirShare)
{
    const struct {
        uint8_t code;
        uint8_t top, bottom;  // the rows of the upper and the lower half
    } blocks[] = {{0xDB, 0xFF, 0xFF}, {0xDC, 0x00, 0xFF}, {0xDD, 0xF0, 0xF0}, {0xDE, 0x0F, 0x0F}, {0xDF, 0xFF, 0x00}};
    for (const auto& block : blocks)
        for (uint32_t y = 0; y < 16; y++)
            EXPECT_EQ(Glyph(block.code)[y], y < 8 ? block.top : block.bottom) << std::hex << int(block.code) << " row " << y;

    const struct {
        uint8_t code;
        uint32_t pixels;
    } shades[] = {{0xB0, 32}, {0xB1, 64}, {0xB2, 96}};
    for (const auto& shade : shades) {
        uint32_t pixels = 0;
        for (uint32_t y = 0; y < 16; y++)
            pixels += __builtin_popcount(Glyph(shade.code)[y]);
        EXPECT_EQ(pixels, shade.pixels) << std::hex << int(shade.code) << Picture(shade.code);
    }
}

TEST(VgaFont, BlankCharactersAreEmptyAndAllOthersDiffer)
{
    const std::set<uint32_t> blanks = {0x00, 0x20, 0xFF};
    std::map<std::string, uint32_t> seen;
    for (uint32_t code = 0; code < 256; code++) {
        const std::string glyph(reinterpret_cast<const char*>(Glyph(code)), 16);
        const bool empty = glyph == std::string(16, '\0');
        EXPECT_EQ(empty, blanks.count(code) != 0) << std::hex << code << Picture(code);
        if (empty)
            continue;
        const auto [at, added] = seen.emplace(glyph, code);
        EXPECT_TRUE(added) << std::hex << code << " looks exactly like " << at->second << Picture(code);
    }
}

TEST(VgaFont, ColumnSevenStaysClearOutsideTheLineAndBlockCharacters)
{
    // The adapter adds a blank ninth column for these, so ink in column 7
    // would glue a character to its right neighbour.
    for (uint32_t code = 0; code < 256; code++) {
        if (MayUseColumnSeven(code))
            continue;
        EXPECT_TRUE(SetRows(code, 7).empty()) << std::hex << code << Picture(code);
    }
}

TEST(VgaFont, LettersAndDigitsShareTheirLines)
{
    // First and last ink rows: capitals and digits rows 3-12, small letters
    // on rows 6-12, ascenders from row 3, descenders to row 14.
    const struct {
        const char* characters;
        int first, last;
    } groups[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 3, 12},
        {"acemnorsuvwxz", 6, 12},
        {"bdfhkl", 3, 12},
        {"gpqy", 6, 14},
    };
    for (const auto& group : groups) {
        for (const char* c = group.characters; *c != '\0'; c++) {
            const uint32_t code = static_cast<uint8_t>(*c);
            EXPECT_EQ(InkRows(code), std::make_pair(group.first, group.last)) << *c << Picture(code);
        }
    }
}

// --- The drawing and its generator -------------------------------------------

namespace {

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

struct GeneratorRun {
    int status;
    std::string output;
    bool wroteTable;
};

// Runs tools/fontgen on a drawing given as lines.
GeneratorRun RunGenerator(const std::vector<std::string>& drawing)
{
    char folder[] = "/tmp/vga-fontgen-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return {-1, "mkdtemp failed", false};
    const std::string dir = folder;
    {
        std::ofstream out(dir + "/font.txt");
        for (const std::string& line : drawing)
            out << line << '\n';
    }
    const std::string command = std::string("'") + TAVRINA_PYTHON + "' '" + TAVRINA_FONTGEN + "' '" + dir +
                                "/font.txt' '" + dir + "/font.cpp' >'" + dir + "/messages' 2>&1";
    const int raw = std::system(command.c_str());
    GeneratorRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", false};
    std::ifstream messages(dir + "/messages");
    run.output.assign(std::istreambuf_iterator<char>(messages), std::istreambuf_iterator<char>());
    std::ifstream table(dir + "/font.cpp");
    run.wroteTable = table.good();
    std::system(("rm -rf '" + dir + "'").c_str());
    return run;
}

// The index of the header line of a code in the drawing.
size_t HeaderLine(const std::vector<std::string>& drawing, uint32_t code)
{
    char header[8];
    std::snprintf(header, sizeof header, "0x%02X ", code);
    for (size_t i = 0; i < drawing.size(); i++)
        if (drawing[i].rfind(header, 0) == 0)
            return i;
    return drawing.size();
}

} // namespace

TEST(VgaFontDrawing, TheKernelsTableIsTheDrawing)
{
    const std::vector<std::string> drawing = ReadLines(TAVRINA_FONT_DRAWING);
    for (uint32_t code = 0; code < 256; code++) {
        const size_t header = HeaderLine(drawing, code);
        ASSERT_LT(header + 16, drawing.size()) << std::hex << code;
        for (uint32_t y = 0; y < 16; y++) {
            uint8_t row = 0;
            for (char pixel : drawing[header + 1 + y])
                row = static_cast<uint8_t>(row << 1 | (pixel == '#'));
            ASSERT_EQ(Glyph(code)[y], row) << std::hex << code << " row " << std::dec << y;
        }
    }
}

TEST(VgaFontDrawing, GeneratorRefusesABrokenDrawingAndNamesTheLine)
{
    const std::vector<std::string> drawing = ReadLines(TAVRINA_FONT_DRAWING);
    const size_t a = HeaderLine(drawing, 0x41);
    const size_t b = HeaderLine(drawing, 0x42);
    ASSERT_LT(b, drawing.size());
    using Edit = std::function<void(std::vector<std::string>&)>;
    const struct {
        const char* what;
        Edit edit;
        std::string message;
    } cases[] = {
        {"a glyph left out", [&](auto& d) { d.erase(d.begin() + a, d.begin() + a + 17); },
         "1 of the 256 characters are not drawn: 0x41"},
        {"a code drawn twice", [&](auto& d) { d[b] = "0x41 A again"; },
         ":" + std::to_string(b + 1) + ": 0x41 is drawn a second time (first at line " + std::to_string(a + 1) + ")"},
        {"a row too short", [&](auto& d) { d[a + 4] = "..#.#.."; },
         ":" + std::to_string(a + 5) + ": row 3 of 0x41 must be exactly 8 characters"},
        {"a row too long", [&](auto& d) { d[a + 4] += "."; },
         ":" + std::to_string(a + 5) + ": row 3 of 0x41 must be exactly 8 characters"},
        {"a stray character", [&](auto& d) { d[a + 4][2] = 'X'; },
         ":" + std::to_string(a + 5) + ": row 3 of 0x41 must be exactly 8 characters of '#' and '.'"},
        {"a row missing", [&](auto& d) { d.erase(d.begin() + a + 16); },
         ":" + std::to_string(a + 17) + ": 0x41 has only 15 rows"},
        {"a row too many", [&](auto& d) { d.insert(d.begin() + a + 16, "........"); },
         ":" + std::to_string(a + 18) + ": 0x41 has more than 16 rows"},
        {"text between glyphs", [&](auto& d) { d.insert(d.begin() + b, "A is done"); },
         ":" + std::to_string(b + 1) + ": expected a glyph header"},
        {"a one-digit code", [&](auto& d) { d[a] = "0x4 A"; },
         ":" + std::to_string(a + 1) + ": expected a glyph header"},
        {"an empty file", [&](auto& d) { d.clear(); }, "256 of the 256 characters are not drawn"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> broken = drawing;
        c.edit(broken);
        const GeneratorRun run = RunGenerator(broken);
        EXPECT_NE(run.status, 0) << c.what;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ":\n" << run.output;
        EXPECT_FALSE(run.wroteTable) << c.what;
    }
    const GeneratorRun good = RunGenerator(drawing);
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_TRUE(good.wroteTable);
}
