// The text console.
//
// A cell pointer walks the screen; the cursor words and the adapter's
// cursor are updated from it once the whole string is written.
//
// The adapter's memory is slow on every PC and emulator (on the ISA bus
// about a microsecond an access; in QEMU each access is a call into the
// emulated adapter), and scrolling one line by moving the screen costs
// thousands of accesses. So a print writes straight into the text buffer
// only until its text has to scroll: then the screen is read once into a
// work copy in memory, the rest of the string is written and scrolled
// there, and at the end only the bytes that differ from the screen as it
// was read go back (the attributes and the blanks of short lines mostly
// stay as they are). However often one
// call scrolls, the screen ends exactly as if each line had been moved on
// the adapter, and what others wrote there directly before the call (the
// spinner, a program) moves up with the text as it would.
#include "console/console.h"

#include "boot/machine.h"
#include "boot/sections.h"
#include "hal/vga_ports.h"

namespace {

constexpr uint32_t CELL_BYTES = 2;
constexpr uint32_t ROW_BYTES = KRN_SCREEN_COLUMNS * CELL_BYTES;
constexpr uint32_t SCREEN_CELLS = KRN_SCREEN_COLUMNS * KRN_SCREEN_ROWS;
constexpr uint32_t SCREEN_BYTES = SCREEN_CELLS * CELL_BYTES;
// A start cell on row 25 is brought back onto the screen by the first
// scroll; anything further down is refused, so nothing is ever written
// outside the text buffer.
constexpr uint32_t FIRST_REFUSED_CELL = KRN_SCREEN_COLUMNS * (KRN_SCREEN_ROWS + 1);
constexpr uint8_t BLANK = 0x20;

// The screen moves in doublewords: two cells each, the text buffer and
// its rows being multiples of four bytes.
constexpr uint32_t ROW_DWORDS = ROW_BYTES / 4;
constexpr uint32_t SCREEN_DWORDS = SCREEN_BYTES / 4;
constexpr uint32_t BLANK_PAIR = 0x00010001u * (BLANK | KRN_DEFAULT_ATTRIBUTE << 8);
static_assert(ROW_BYTES % 4 == 0 && SCREEN_BYTES % 4 == 0, "rows are whole doublewords");


// Where one print call writes: the text buffer, or the work copy once the
// text has scrolled.
struct KrnpScreen {
    uint8_t* base;
    bool copied;
};

uint8_t* KrnpTextBuffer()
{
    return HalPhysicalPointer(HAL_TEXT_BUFFER_ADDRESS);
}

uint32_t* KrnpDwords(uint8_t* bytes)
{
    return reinterpret_cast<uint32_t*>(bytes);
}

void KrnpCopyDwords(uint32_t* to, const uint32_t* from, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        to[i] = from[i];
}

void KrnpFillDwords(uint32_t* to, uint32_t value, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        to[i] = value;
}

uint32_t KrnpCellNumber(uint16_t column, uint16_t row)
{
    return column + KRN_SCREEN_COLUMNS * row;
}

uint32_t KrnpCellIndex(const KrnpScreen& screen, const uint8_t* cell)
{
    return static_cast<uint32_t>(cell - screen.base) / CELL_BYTES;
}

void KrnpScrollUp(const KrnpScreen& screen)
{
    uint32_t* const dwords = KrnpDwords(screen.base);
    KrnpCopyDwords(dwords, dwords + ROW_DWORDS, SCREEN_DWORDS - ROW_DWORDS);
    KrnpFillDwords(dwords + SCREEN_DWORDS - ROW_DWORDS, BLANK_PAIR, ROW_DWORDS);
}

} // namespace

// Set while a print call uses the work copy. A print that preempts it
// (another thread, a fault's message) scrolls on the adapter instead.
KRN_IN_DATA uint8_t KrnpWorkCopyInUse = 0;

namespace {

uint8_t* KrnpWorkCopy()
{
    return HalPhysicalPointer(HAL_CONSOLE_WORK_ADDRESS);
}

uint8_t* KrnpScreenAsRead()
{
    return KrnpWorkCopy() + SCREEN_BYTES;
}

static_assert(2 * SCREEN_BYTES == HAL_CONSOLE_WORK_BYTES, "the work copy and the screen as read");

bool KrnpTakeWorkCopy()
{
    HalCriticalSection guard;
    if (KrnpWorkCopyInUse != 0)
        return false;
    KrnpWorkCopyInUse = 1;
    return true;
}

// [book:console-work-copy]
// Scrolls one line; the first scroll of a call moves the screen into the
// work copy, which cell follows.
void KrnpScroll(KrnpScreen& screen, uint8_t** cell)
{
    if (!screen.copied && KrnpTakeWorkCopy()) {
        uint8_t* const work = KrnpWorkCopy();
        KrnpCopyDwords(KrnpDwords(KrnpScreenAsRead()), KrnpDwords(screen.base), SCREEN_DWORDS);
        KrnpCopyDwords(KrnpDwords(work), KrnpDwords(KrnpScreenAsRead()), SCREEN_DWORDS);
        *cell = work + (*cell - screen.base);
        screen = {work, true};
    }
    KrnpScrollUp(screen);
}

// Writes the work copy back and returns the cell's place in the text buffer.
uint8_t* KrnpFinish(const KrnpScreen& screen, uint8_t* cell)
{
    if (!screen.copied)
        return cell;
    uint8_t* const text = KrnpTextBuffer();
    const uint8_t* const asRead = KrnpScreenAsRead();
    for (uint32_t i = 0; i < SCREEN_BYTES; i++) {
        if (screen.base[i] != asRead[i])
            text[i] = screen.base[i];
    }
    KrnpWorkCopyInUse = 0;
    return text + (cell - screen.base);
}
// [/book:console-work-copy]

void KrnpCarriageReturn(const KrnpScreen& screen, uint8_t** cell)
{
    *cell -= CELL_BYTES * (KrnpCellIndex(screen, *cell) % KRN_SCREEN_COLUMNS);
}

void KrnpLineFeed(KrnpScreen& screen, uint8_t** cell)
{
    if (KrnpCellIndex(screen, *cell) / KRN_SCREEN_COLUMNS == KRN_SCREEN_ROWS - 1)
        KrnpScroll(screen, cell); // the cell stays on the last row, now blank
    else
        *cell += ROW_BYTES;
}

void KrnpBackspace(const KrnpScreen& screen, uint8_t** cell)
{
    if (*cell >= screen.base + CELL_BYTES) {
        *cell -= CELL_BYTES;
        (*cell)[0] = BLANK;
    }
}

// Text that runs past the last cell scrolls the screen first.
void KrnpKeepOnScreen(KrnpScreen& screen, uint8_t** cell)
{
    if (*cell >= screen.base + SCREEN_BYTES) {
        KrnpScroll(screen, cell);
        *cell -= ROW_BYTES;
    }
}

void KrnpWriteCell(uint8_t** cell, char character, uint8_t attribute)
{
    (*cell)[0] = static_cast<uint8_t>(character);
    (*cell)[1] = attribute;
    *cell += CELL_BYTES;
}

} // namespace

// In initialised data: they must read zero before anything has run.
KRN_IN_DATA uint16_t KrnpCursorColumn = 0;
KRN_IN_DATA uint16_t KrnpCursorRow = 0;

void KrnClearScreen()
{
    KrnpFillDwords(KrnpDwords(KrnpTextBuffer()), BLANK_PAIR, SCREEN_DWORDS);
    KrnSetCursorPos(0, 0);
}

void KrnSetCursorPos(uint16_t column, uint16_t row)
{
    {
        // A reader never sees the column of one update with the row of another.
        HalCriticalSection guard;
        KrnpCursorColumn = column;
        KrnpCursorRow = row;
    }
    const uint32_t position = KrnpCellNumber(column, row);
    HalWritePortByte(VGA_CRTC_INDEX_PORT, CRTC_CURSOR_HIGH);
    HalWritePortByte(VGA_CRTC_DATA_PORT, (position >> 8) & 0xFF);
    HalWritePortByte(VGA_CRTC_INDEX_PORT, CRTC_CURSOR_LOW);
    HalWritePortByte(VGA_CRTC_DATA_PORT, position & 0xFF);
}

void KrnGetCursorPos(uint8_t* column, uint8_t* row)
{
    HalCriticalSection guard;
    *column = static_cast<uint8_t>(KrnpCursorColumn);
    *row = static_cast<uint8_t>(KrnpCursorRow);
}

uint32_t KrnPutString(const char* string, uint16_t column, uint16_t row, uint8_t attribute)
{
    if (string == nullptr)
        return 0;
    if (column == KRN_AT_CURSOR && row == KRN_AT_CURSOR) {
        // Both words of one update (KrnSetCursorPos).
        HalCriticalSection guard;
        column = KrnpCursorColumn;
        row = KrnpCursorRow;
    }
    if (KrnpCellNumber(column, row) >= FIRST_REFUSED_CELL)
        return 0;
    KrnpScreen screen = {KrnpTextBuffer(), false};
    uint8_t* cell = screen.base + CELL_BYTES * KrnpCellNumber(column, row);

    for (const char* next = string; *next != '\0'; next++) {
        KrnpKeepOnScreen(screen, &cell);
        switch (*next) {
        case '\n':
            break;
        case '\r':
            KrnpCarriageReturn(screen, &cell);
            KrnpLineFeed(screen, &cell);
            break;
        case '\b':
            KrnpBackspace(screen, &cell);
            break;
        case '\t':
            // Four blanks, no tab stops. A tab near the last cell scrolls
            // before each blank that would fall off the screen.
            for (int blank = 0; blank < 4; blank++) {
                KrnpKeepOnScreen(screen, &cell);
                KrnpWriteCell(&cell, BLANK, attribute);
            }
            break;
        default:
            KrnpWriteCell(&cell, *next, attribute);
            break;
        }
    }
    const uint32_t index = static_cast<uint32_t>(KrnpFinish(screen, cell) - KrnpTextBuffer()) / CELL_BYTES;
    KrnSetCursorPos(static_cast<uint16_t>(index % KRN_SCREEN_COLUMNS), static_cast<uint16_t>(index / KRN_SCREEN_COLUMNS));
    return 1;
}

uint32_t KrnPrintString(const char* string)
{
    return KrnPutString(string, KRN_AT_CURSOR, KRN_AT_CURSOR, KRN_DEFAULT_ATTRIBUTE);
}

uint32_t KrnPrintStringAt(const char* string, uint16_t column, uint16_t row)
{
    return KrnPutString(string, column, row, KRN_DEFAULT_ATTRIBUTE);
}

uint32_t KrnPrintStringAttr(const char* string, uint8_t attribute)
{
    return KrnPutString(string, KRN_AT_CURSOR, KRN_AT_CURSOR, attribute);
}
