// The text console on the simulated text buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/host/sim/sim_test.h"
#include "console/console_internal.h"

namespace {


// Fills every row with its own letter in its own attribute, so that moved
// rows can be recognised: row 0 'A' with attribute 0x10, row 1 'B' ...
void FillRowsWithLetters()
{
    for (uint32_t row = 0; row < 25; row++) {
        for (uint32_t column = 0; column < 80; column++) {
            // A cell is two bytes, the character and then its attribute, so the cell at column 5,
            // row 3 is number 245 and starts at byte 490.
            uint8_t* cell = sim::Memory() + HAL_TEXT_BUFFER_ADDRESS + 2 * (column + 80 * row);
            cell[0] = static_cast<uint8_t>('A' + row);
            // The attributes run from 0x10 in row 0 to 0x28 in row 24. None equals 0x07, so a cell
            // blanked by a scroll can be told from one that merely moved.
            cell[1] = static_cast<uint8_t>(0x10 + row);
        }
    }
}

// The expected text of a row that still holds a single letter from FillRowsWithLetters, or a row
// filled with one printed character.
std::string Row(char letter) { return std::string(80, letter); }
const std::string BLANK_ROW(80, ' ');

class ConsoleTest : public SimTest {};

} // namespace

TEST_F(ConsoleTest, ClearScreenBlanksEveryCellAndHomesTheCursor)
{
    FillRowsWithLetters();
    // The cursor starts away from the origin, so that homing it is a visible change. The log is
    // emptied afterwards, which leaves only the port writes of the clear itself.
    KrnSetCursorPos(40, 12);
    sim::PortLog().clear();

    KrnClearScreen();

    for (uint32_t row = 0; row < 25; row++) {
        EXPECT_EQ(sim::ScreenRow(row), BLANK_ROW) << "row " << row;
        // ASSERT stops at the first wrong attribute instead of reporting up to 2000 cells.
        for (uint32_t column = 0; column < 80; column++)
            ASSERT_EQ(sim::ScreenAttribute(column, row), 0x07) << column << "," << row;
    }
    EXPECT_EQ(Cursor(), Position(0, 0));
    // The whole log is compared, so a second cursor update or a stray port access would fail here.
    EXPECT_EQ(sim::PortLog(), CursorPortWrites(0));
}

TEST_F(ConsoleTest, SetCursorPosProgramsTheCrtc)
{
    // The position is column + 80 * row: 5 + 240 = 245 and 79 + 1920 = 1999, the last cell. Row 25
    // gives 2000, one past the screen, and is still accepted, because a print that fills the last
    // cell leaves the cursor there.
    const struct {
        uint16_t column, row;
        uint32_t position;
    } cases[] = {{5, 3, 245}, {79, 24, 1999}, {0, 25, 2000}, {0, 0, 0}};
    for (const auto& c : cases) {
        sim::PortLog().clear();
        KrnSetCursorPos(c.column, c.row);
        EXPECT_EQ(sim::PortLog(), CursorPortWrites(c.position)) << c.column << "," << c.row;
        EXPECT_EQ(Cursor(), Position(c.column, c.row));
    }
}

TEST_F(ConsoleTest, SetCursorPosRestoresTheInterruptFlag)
{
    // Both states are tried, since a routine that simply enabled or disabled interrupts on its way
    // out would pass one half of this test.
    sim::SetInterruptsEnabled(true);
    KrnSetCursorPos(1, 1);
    EXPECT_TRUE(sim::InterruptsEnabled());
    sim::SetInterruptsEnabled(false);
    KrnSetCursorPos(2, 2);
    EXPECT_FALSE(sim::InterruptsEnabled());
}

TEST_F(ConsoleTest, GetCursorPosGivesTheLowBytes)
{
    // 0x0134 is column 308, which does not fit the one-byte result. Only 0x34 comes back, while
    // row 7 fits and is returned whole.
    KrnSetCursorPos(0x0134, 7);
    uint8_t column = 0, row = 0;
    KrnGetCursorPos(&column, &row);
    EXPECT_EQ(column, 0x34);
    EXPECT_EQ(row, 7);
}

TEST_F(ConsoleTest, FillingTheLastCellPutsTheCursorOnRow25ThenScrolls)
{
    FillRowsWithLetters();
    // Columns 77 to 79 of row 24 are the last three cells. Filling them leaves the cursor at 2000
    // without a scroll, as the check for the end of the screen is made before a character and not
    // after it.
    EXPECT_EQ(KrnPutString("xyz", 77, 24, 0x07), 1u);
    EXPECT_EQ(Cursor(), Position(0, 25));
    // 2000 is 0x7D0, so the last access of the cursor update carries the low byte 0xD0.
    EXPECT_EQ(sim::PortLog().back(), (sim::PortAccess{0x3D5, 2000 & 0xFF, true}));
    EXPECT_EQ(sim::ScreenRow(0), Row('A'));

    // Printing at the cursor finds it on row 25, scrolls once and then writes Q at column 0 of row
    // 24.
    EXPECT_EQ(KrnPrintStringAttr("Q", 0x4E), 1u);

    // Rows 1-24 moved up with their attributes; the new row 24 holds Q.
    EXPECT_EQ(sim::ScreenRow(0), Row('B'));
    EXPECT_EQ(sim::ScreenAttribute(0, 0), 0x11);
    EXPECT_EQ(sim::ScreenRow(23), Row('Y').substr(0, 77) + "xyz");
    EXPECT_EQ(sim::ScreenRow(24), "Q" + BLANK_ROW.substr(1));
    EXPECT_EQ(sim::ScreenAttribute(0, 24), 0x4E);
    // The cells brought in by the scroll take the attribute 0x07, not the 0x4E of the text being
    // printed.
    EXPECT_EQ(sim::ScreenAttribute(1, 24), 0x07);
    EXPECT_EQ(sim::ScreenAttribute(79, 24), 0x07);
    EXPECT_EQ(Cursor(), Position(1, 24));
}

TEST_F(ConsoleTest, EightyCharactersAndCrLfLeaveAnEmptyRow)
{
    FillRowsWithLetters();
    KrnSetCursorPos(0, 3);
    // The 80 stars fill row 3 and already carry the cursor to row 4. The carriage return then
    // moves it on to row 5, and the line feed adds nothing.
    EXPECT_EQ(KrnPrintString((std::string(80, '*') + "\r\n").c_str()), 1u);
    EXPECT_EQ(sim::ScreenRow(3), Row('*'));
    EXPECT_EQ(sim::ScreenRow(4), Row('E')); // skipped, not written
    EXPECT_EQ(Cursor(), Position(0, 5));
}

TEST_F(ConsoleTest, EightyCharactersAndCrLfAtTheBottomScrollTwice)
{
    FillRowsWithLetters();
    KrnSetCursorPos(0, 24);
    // After the stars the position is 2000. The check before the carriage return scrolls once, and
    // the return itself, now on row 24, scrolls again. The stars therefore end on row 22 and the
    // top row is the old row 2, 'C'.
    EXPECT_EQ(KrnPrintString((std::string(80, '*') + "\r\n").c_str()), 1u);
    EXPECT_EQ(sim::ScreenRow(0), Row('C'));
    EXPECT_EQ(sim::ScreenRow(22), Row('*'));
    EXPECT_EQ(sim::ScreenRow(23), BLANK_ROW);
    EXPECT_EQ(sim::ScreenRow(24), BLANK_ROW);
    EXPECT_EQ(Cursor(), Position(0, 24));
}

TEST_F(ConsoleTest, LineFeedAloneWritesNothing)
{
    FillRowsWithLetters();
    // Neither line feed moves the position or takes up a cell, so the four letters stand side by
    // side in columns 10 to 13.
    KrnPutString("ab\ncd\n", 10, 2, 0x07);
    EXPECT_EQ(sim::ScreenRow(2).substr(8, 8), "CCabcdCC");
    EXPECT_EQ(Cursor(), Position(14, 2));

    // At the end of the screen only the check made before it scrolls.
    KrnSetCursorPos(0, 25);
    KrnPrintString("\n");
    // One scroll puts 'B' on top and brings the position back from row 25 to row 24. The line feed
    // itself adds no second scroll.
    EXPECT_EQ(sim::ScreenRow(0), Row('B'));
    EXPECT_EQ(sim::ScreenRow(24), BLANK_ROW);
    EXPECT_EQ(Cursor(), Position(0, 24));
}

TEST_F(ConsoleTest, CarriageReturnAloneStartsANewLine)
{
    // The carriage return resets the column and advances the row in one step: from column 8 of row
    // 7 to column 0 of row 8.
    KrnPutString("abc\rd", 5, 7, 0x07);
    EXPECT_EQ(sim::ScreenRow(7).substr(5, 3), "abc");
    EXPECT_EQ(sim::ScreenCharacter(0, 8), 'd');
    EXPECT_EQ(Cursor(), Position(1, 8));
}

TEST_F(ConsoleTest, TabWritesFourBlanksWithoutStops)
{
    FillRowsWithLetters();
    // The four blanks go to columns 78 and 79 of row 10 and columns 0 and 1 of row 11. Tab stops
    // would have given fewer blanks here.
    KrnPutString("\t", 78, 10, 0x2A);
    EXPECT_EQ(sim::ScreenRow(10).substr(76, 4), "KK  ");
    EXPECT_EQ(sim::ScreenRow(11).substr(0, 4), "  LL");
    EXPECT_EQ(sim::ScreenAttribute(79, 10), 0x2A);
    EXPECT_EQ(sim::ScreenAttribute(1, 11), 0x2A);
    // 0x1B is the fill attribute of row 11, so the cell after the fourth blank was left alone.
    EXPECT_EQ(sim::ScreenAttribute(2, 11), 0x1B);
    EXPECT_EQ(Cursor(), Position(2, 11));
}

TEST_F(ConsoleTest, TabAtTheLastCellsScrollsInsteadOfRunningOffTheBuffer)
{
    FillRowsWithLetters();
    // The end of the screen must be checked before each blank, not once per tab, or the third and
    // fourth would land in cells 2000 and 2001.
    KrnPutString("\t", 78, 24, 0x2A);
    // The first two blanks ended row 24, which scrolled up to row 23.
    EXPECT_EQ(sim::ScreenRow(23).substr(76, 4), "YY  ");
    EXPECT_EQ(sim::ScreenRow(24), BLANK_ROW);
    // The tab's blanks and the scrolled-in blanks look the same as text. Their attributes tell
    // them apart: 0x2A for the two written cells, 0x07 for the rest.
    EXPECT_EQ(sim::ScreenAttribute(0, 24), 0x2A);
    EXPECT_EQ(sim::ScreenAttribute(1, 24), 0x2A);
    EXPECT_EQ(sim::ScreenAttribute(2, 24), 0x07);
    EXPECT_EQ(Cursor(), Position(2, 24));
}

TEST_F(ConsoleTest, BackspaceBlanksThePreviousCellAndKeepsItsAttribute)
{
    FillRowsWithLetters();
    // At cell 0 there is nothing before the position, so the backspace must change neither the
    // screen nor the cursor.
    KrnPutString("\b", 0, 0, 0x07);
    EXPECT_EQ(sim::ScreenRow(0), Row('A'));
    EXPECT_EQ(Cursor(), Position(0, 0));

    // A backspace in column 0 crosses to the end of the row above: from cell 400 to cell 399,
    // column 79 of row 4.
    KrnPutString("\b", 0, 5, 0x07);
    EXPECT_EQ(sim::ScreenCharacter(79, 4), ' ');
    // 0x14 is the fill attribute of row 4. The 0x07 passed to the call is not applied to a cell
    // that is only blanked.
    EXPECT_EQ(sim::ScreenAttribute(79, 4), 0x14);
    EXPECT_EQ(sim::ScreenCharacter(78, 4), 'E');
    EXPECT_EQ(sim::ScreenCharacter(0, 5), 'F');
    EXPECT_EQ(Cursor(), Position(79, 4));

    // The two backspaces return to column 10, where z replaces x. Column 11 stays blank, and the
    // cursor ends on it.
    KrnPutString("xy\b\bz", 10, 1, 0x30);
    EXPECT_EQ(sim::ScreenRow(1).substr(9, 4), "Bz B");
    EXPECT_EQ(sim::ScreenAttribute(11, 1), 0x30); // written by "y", then only blanked
    EXPECT_EQ(Cursor(), Position(11, 1));
}

TEST_F(ConsoleTest, OnlyTheExactPairSelectsTheCursor)
{
    FillRowsWithLetters();
    KrnSetCursorPos(10, 10);
    // The pair 0xFFFF, 0xFFFF means "print at the cursor", so the character goes to column 10 of
    // row 10.
    EXPECT_EQ(KrnPutString("1", 0xFFFF, 0xFFFF, 0x07), 1u);
    EXPECT_EQ(sim::ScreenCharacter(10, 10), '1');
    EXPECT_EQ(Cursor(), Position(11, 10));

    // A single 0xFFFF is an ordinary position, far off the screen: refused.
    EXPECT_EQ(KrnPutString("2", 0xFFFF, 0, 0x07), 0u);
    EXPECT_EQ(KrnPutString("3", 0, 0xFFFF, 0x07), 0u);
    EXPECT_EQ(Cursor(), Position(11, 10));
    EXPECT_EQ(sim::ScreenRow(0), Row('A'));
}

TEST_F(ConsoleTest, PositionsPastRow25AreRefused)
{
    FillRowsWithLetters();
    KrnSetCursorPos(7, 7);
    sim::PortLog().clear();
    // The limit applies to column + 80 * row, not to each part. {0, 26}, {80, 25} and {2080, 0}
    // are three spellings of cell 2080, the first one refused. The last pair is one short of the
    // pair that selects the cursor.
    const Position refused[] = {{0, 26}, {80, 25}, {0, 1000}, {2080, 0}, {65535, 65534}};
    for (const auto& [column, row] : refused)
        EXPECT_EQ(KrnPutString("X", column, row, 0x07), 0u) << column << "," << row;
    // A refused print returns before it programs the CRTC or moves the cursor.
    EXPECT_TRUE(sim::PortLog().empty());
    EXPECT_EQ(Cursor(), Position(7, 7));

    // A cursor moved off the screen is refused the same way.
    KrnSetCursorPos(0, 40);
    // KrnSetCursorPos accepts row 40, so the refusal has to come from the print call, which checks
    // the cursor it starts from.
    EXPECT_EQ(KrnPrintString("X"), 0u);
    for (uint32_t row = 0; row < 25; row++)
        EXPECT_EQ(sim::ScreenRow(row), Row(static_cast<char>('A' + row)));
}

TEST_F(ConsoleTest, Row25IsScrolledOntoTheScreen)
{
    FillRowsWithLetters();
    // Cell 2079 is the last position accepted. Any cell of row 25 needs just one scroll to come
    // onto the screen.
    EXPECT_EQ(KrnPutString("R", 79, 25, 0x07), 1u);
    // Cell 2079 moved back one row after the scroll: column 79 of row 24.
    EXPECT_EQ(sim::ScreenRow(23), Row('Y'));
    EXPECT_EQ(sim::ScreenRow(24), BLANK_ROW.substr(0, 79) + "R");
    EXPECT_EQ(Cursor(), Position(0, 25));
}

TEST_F(ConsoleTest, PositionsWrapIntoFollowingRows)
{
    // 85 + 80 * 1 is cell 165, which is column 5 of row 2.
    EXPECT_EQ(KrnPutString("w", 85, 1, 0x07), 1u);
    EXPECT_EQ(sim::ScreenCharacter(5, 2), 'w');
    EXPECT_EQ(Cursor(), Position(6, 2));
}

TEST_F(ConsoleTest, EmptyStringMovesTheCursorAndNullIsRefused)
{
    // An empty string writes no cell, yet the call succeeds and leaves the cursor at the requested
    // position.
    EXPECT_EQ(KrnPrintStringAt("", 12, 20), 1u);
    EXPECT_EQ(Cursor(), Position(12, 20));
    sim::PortLog().clear();
    EXPECT_EQ(KrnPrintString(nullptr), 0u);
    EXPECT_EQ(KrnPutString(nullptr, 0, 0, 0x07), 0u);
    EXPECT_TRUE(sim::PortLog().empty());
    EXPECT_EQ(Cursor(), Position(12, 20));
}

TEST_F(ConsoleTest, PrintRoutinesUseTheDefaultAttribute)
{
    // The filler uses another attribute than the default, so both the cells written and the first
    // cell after them can be checked.
    sim::FillScreen('.', 0x70);
    KrnPrintStringAt("at", 0, 0);
    KrnSetCursorPos(0, 1);
    KrnPrintString("cur");
    EXPECT_EQ(sim::ScreenRow(0).substr(0, 3), "at.");
    EXPECT_EQ(sim::ScreenRow(1).substr(0, 4), "cur.");
    EXPECT_EQ(sim::ScreenAttribute(1, 0), 0x07);
    EXPECT_EQ(sim::ScreenAttribute(2, 1), 0x07);
    EXPECT_EQ(sim::ScreenAttribute(3, 1), 0x70);
}

// ---- Long texts: the work copy against one line moved at a time ----

namespace {

// The console as written down: every cell and every scroll straight on the
// screen, one line at a time. The kernel must end exactly here.
struct ReferenceConsole {
    // 25 rows of 80 cells, character and attribute interleaved as in the text buffer, so that both
    // can be compared with one memcmp.
    uint8_t cells[4000];
    // Stays even. It may stand past the last cell, as far as row 25, until KeepOnScreen runs.
    uint32_t at; // byte offset of the cell pointer

    // Moves the cells only and leaves the cell pointer to the caller: KeepOnScreen steps it back a
    // row, while a carriage return on row 24 keeps it where it is.
    void Scroll()
    {
        for (uint32_t i = 0; i < 4000 - 160; i++)
            cells[i] = cells[i + 160];
        for (uint32_t i = 4000 - 160; i < 4000; i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
    }

    void KeepOnScreen()
    {
        // One scroll is enough because the pointer is never beyond row 25: at most 4158, which
        // becomes 3998.
        if (at >= 4000) {
            Scroll();
            at -= 160;
        }
    }

    void Write(char character, uint8_t attribute)
    {
        // There is no bounds check here, so KeepOnScreen must have run since the pointer last
        // moved.
        cells[at] = static_cast<uint8_t>(character);
        cells[at + 1] = attribute;
        at += 2;
    }

    void Print(const std::string& text, uint8_t attribute)
    {
        for (char character : text) {
            KeepOnScreen();
            switch (character) {
            case '\n': break;
            case '\r':
                // Back to the start of the row, then down one: byte 490 becomes 480 and then 640.
                // On row 24 the screen moves up instead of the pointer moving down.
                at -= at % 160;
                if (at / 160 == 24)
                    Scroll();
                else
                    at += 160;
                break;
            case '\b':
                if (at >= 2) {
                    at -= 2;
                    // The attribute byte beside the character is left as it was.
                    cells[at] = ' ';
                }
                break;
            case '\t':
                for (int i = 0; i < 4; i++) {
                    // The check at the head of the outer loop covers only the first blank, and the
                    // row may end after any of them.
                    KeepOnScreen();
                    Write(' ', attribute);
                }
                break;
            default: Write(character, attribute); break;
            }
        }
    }
};

// Texts of every kind the console treats: words, line breaks, tabs and
// backspaces, lines that wrap, runs of many line breaks.
std::string LongText(uint32_t seed, size_t length)
{
    const char* const pieces[] = {"word ", "\r\n", "\t", "\b", "\b\b\b", "\r", "\n", "x",
                                  "a long line that wraps round the end of its row on the screen and on ",
                                  "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r"};
    std::string text;
    // Whole pieces are added, so the text can end somewhat longer than the length asked for.
    while (text.size() < length) {
        // The unsigned arithmetic wraps, and a given seed yields the same text in each run. The
        // index comes from the high half, as the low bits of such a generator repeat quickly. Seed
        // 1 first gives 16838, and 16838 % 10 = 8 picks the long wrapping line.
        seed = seed * 1103515245 + 12345;
        text += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
    }
    return text;
}

constexpr uint32_t WORK_COPY = HAL_CONSOLE_WORK_ADDRESS;

} // namespace

TEST_F(ConsoleTest, ALongTextWithManyScrollsEndsAsIfEachLineHadMovedOnTheScreen)
{
    struct Case {
        const char* what;
        uint16_t column, row;
        uint32_t seed;
        size_t length;
        bool workCopyBusy; // another print call holds the work copy
    };
    const Case cases[] = {
        {"from the top", 0, 0, 1, 20000, false},
        {"from the last row", 17, 24, 2, 5000, false},
        {"from row 25", 0, 25, 3, 3000, false},
        {"from the last cell", 79, 24, 4, 800, false},
        {"while another call holds the copy", 5, 12, 5, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillRowsWithLetters();
        // Fills the work copy and 64 bytes on each side of it. The margins show writes outside it,
        // and the inside holds no screen left by an earlier case.
        std::memset(sim::Memory() + WORK_COPY - 64, 0xEE, HAL_CONSOLE_WORK_BYTES + 128);
        ReferenceConsole reference;
        std::memcpy(reference.cells, Text(), 4000);
        // A byte offset, twice the cell number. The case from row 25 starts at 4000, so the first
        // character already scrolls.
        reference.at = 2 * (c.column + 80 * c.row);
        // With the copy marked as held, the print must get the same result without using it.
        KrnpWorkCopyInUse = c.workCopyBusy ? 1 : 0;
        KrnSetCursorPos(c.column, c.row);
        const std::string text = LongText(c.seed, c.length);

        ASSERT_EQ(KrnPrintStringAttr(text.c_str(), 0x1E), 1u);
        reference.Print(text, 0x1E);

        EXPECT_EQ(std::memcmp(Text(), reference.cells, 4000), 0) << "the screen";
        // Halving the offset gives the cell number, so 4000 becomes column 0 of row 25.
        EXPECT_EQ(Cursor(), Position(reference.at / 2 % 80, reference.at / 2 / 80));
        // The unary plus hands the macro a plain value instead of a reference to the kernel's
        // variable.
        EXPECT_EQ(+KrnpWorkCopyInUse, c.workCopyBusy ? 1 : 0) << "the copy is given back, or left to its holder";
        for (uint32_t i = 1; i <= 64; i++) {
            ASSERT_EQ(sim::Memory()[WORK_COPY - i], 0xEE) << "written below the work copy";
            ASSERT_EQ(sim::Memory()[WORK_COPY + HAL_CONSOLE_WORK_BYTES - 1 + i], 0xEE) << "written past the work copy";
        }
    }
    // The last case leaves the flag set. Clearing it keeps later prints from finding the copy
    // held.
    KrnpWorkCopyInUse = 0;
}

TEST_F(ConsoleTest, APrintThatScrollsManyTimesProgramsTheCursorOnce)
{
    // Thirty line breaks from the last row: thirty scrolls, one cursor update.
    FillRowsWithLetters();
    KrnSetCursorPos(0, 24);
    sim::PortLog().clear();
    ASSERT_EQ(KrnPrintString(std::string(30, '\r').c_str()), 1u);
    // Each carriage return on row 24 scrolls and leaves the position at 1920. The log holds that
    // one final update and none of the steps between.
    EXPECT_EQ(sim::PortLog(), CursorPortWrites(24 * 80));
    for (uint32_t row = 0; row < 25; row++)
        EXPECT_EQ(sim::ScreenRow(row), BLANK_ROW) << "row " << row;
}

namespace {

class ConsoleRingTest : public ConsoleTest {
protected:
    // Prints text from the cursor at (column, row) on the screen of lettered
    // rows, or on a blank one, where rows on either side of the ring's seam
    // are alike, and checks the screen and the cursor against the reference.
    static void ExpectAsTheReference(const std::string& text, uint16_t column, uint16_t row, bool blank);
};

void ConsoleRingTest::ExpectAsTheReference(const std::string& text, uint16_t column, uint16_t row, bool blank)
{
    if (blank)
        sim::FillScreen(' ', 0x07);
    else
        FillRowsWithLetters();
    ReferenceConsole reference;
    std::memcpy(reference.cells, Text(), 4000);
    reference.at = 2 * (column + 80 * row);
    KrnSetCursorPos(column, row);

    ASSERT_EQ(KrnPrintStringAttr(text.c_str(), 0x1E), 1u);
    reference.Print(text, 0x1E);

    EXPECT_EQ(std::memcmp(Text(), reference.cells, 4000), 0) << "the screen";
    EXPECT_EQ(Cursor(), Position(reference.at / 2 % 80, reference.at / 2 / 80));
    EXPECT_EQ(+KrnpWorkCopyInUse, 0);
}

} // namespace

TEST_F(ConsoleRingTest, APrintEndsRightWhereverTheWorkCopysRingOfRowsStands)
{
    // One scroll a line from the last row: the call ends with the ring's
    // first row at each of its 25 places, three times round.
    for (uint32_t lines = 0; lines <= 75; lines++) {
        SCOPED_TRACE(lines);
        std::string text;
        for (uint32_t line = 0; line < lines; line++)
            text += "row " + std::to_string(line) + std::string(line % 7, '.') + "\r";
        ExpectAsTheReference(text, 3, 24, false);
        ExpectAsTheReference(text, 3, 24, true);
    }
}

TEST_F(ConsoleRingTest, BackspacesAndTextCrossTheRingsSeam)
{
    // After k scrolls the screen's row 24 - k lies at the work copy's end
    // and row 25 - k at its start: backspaces blank their way up across
    // that seam, and text then runs back down across it.
    for (uint32_t k = 1; k <= 25; k++) {
        SCOPED_TRACE(k);
        const std::string text = std::string(k, '\r') + std::string(80 * (k - 1) + 1, '\b') + "xyz\tw";
        ExpectAsTheReference(text, 0, 24, false);
        ExpectAsTheReference(text, 0, 24, true);
    }
}
