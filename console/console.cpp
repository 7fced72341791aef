// The text console.
//
// The cell being written is followed as its byte offset on the screen; the
// cursor words and the adapter's cursor are updated from it once the whole
// string is written.
//
// The adapter's memory is slow on every PC and emulator (on the ISA bus
// about a microsecond an access; in QEMU each access is a call into the
// emulated adapter), and scrolling one line by moving the screen costs
// thousands of accesses. So a print writes straight into the text buffer
// only until its text has to scroll: then the screen is read once into a
// work copy in memory, the rest of the string is written there, each
// scroll only turning the copy's ring of rows by one, and at the end only
// the bytes that differ from the screen as it was read go back (the
// attributes and the blanks of short lines mostly stay as they are).
// However often one call scrolls, the screen ends exactly as if each line
// had been moved on the adapter, and what others wrote there directly
// before the call (the spinner, a program) moves up with the text as it
// would.
#include "console/console.h"
#include "console/console_internal.h"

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
// text has scrolled. In the work copy the rows form a ring: a scroll moves
// nothing, it blanks the first row and makes it the last, and top is the
// byte offset of the row that is now the screen's first. The cell being
// written is at, a byte offset on the screen, whichever it is.
struct KrnpScreen {
    uint8_t* base;
    uint32_t top;
    uint32_t at;
    bool copied;
};

uint8_t* KrnpTextBuffer()
{
    return HalPhysicalPointer(HAL_TEXT_BUFFER_ADDRESS);
}

uint32_t KrnpCellNumber(uint16_t column, uint16_t row)
{
    return column + KRN_SCREEN_COLUMNS * row;
}

// Where a byte offset on the screen lies in memory.
uint8_t* KrnpPlace(const KrnpScreen& screen, uint32_t at)
{
    at += screen.top;
    if (at >= SCREEN_BYTES)
        at -= SCREEN_BYTES;
    return screen.base + at;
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

// The screen as read lies behind the work copy.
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
// work copy, with its first row at the copy's start.
void KrnpScroll(KrnpScreen& screen)
{
    if (!screen.copied && KrnpTakeWorkCopy()) {
        uint8_t* const work = KrnpWorkCopy();
        HalCopyDwords(work + SCREEN_BYTES, screen.base, SCREEN_DWORDS);
        HalCopyDwords(work, work + SCREEN_BYTES, SCREEN_DWORDS);
        screen = {work, 0, screen.at, true};
    }
    uint32_t blank = SCREEN_BYTES - ROW_BYTES;
    if (screen.copied) {
        blank = screen.top;
        screen.top = blank == SCREEN_BYTES - ROW_BYTES ? 0 : blank + ROW_BYTES;
    } else {
        // Another print holds the copy: this one moves the adapter's rows.
        HalCopyDwords(screen.base, screen.base + ROW_BYTES, SCREEN_DWORDS - ROW_DWORDS);
    }
    HalFillDwords(screen.base + blank, BLANK_PAIR, ROW_DWORDS);
}
// [/book:console-work-copy]

// [book:console-write-back]
// Writes back the bytes that differ from the screen as read, passing over
// equal doublewords in one go: the ring's rows from top to the copy's end,
// then those from its start.
void KrnpFinish(const KrnpScreen& screen)
{
    uint8_t* const text = KrnpTextBuffer();
    const uint8_t* const asRead = screen.base + SCREEN_BYTES;
    uint32_t shift = screen.top; // from a place on the screen to its place in the copy
    uint32_t end = SCREEN_BYTES - shift;
    for (uint32_t at = 0; at < SCREEN_BYTES;) {
        at += 4 * HalCountEqualDwords(screen.base + (at + shift), asRead + at, (end - at) / 4);
        if (at == end) {
            shift -= SCREEN_BYTES;
            end = SCREEN_BYTES;
            continue;
        }
        // The doubleword's bytes from the lowest address up, as far as
        // the last one that differs.
        uint32_t value = *reinterpret_cast<const uint32_t*>(screen.base + (at + shift));
        uint32_t differs = value ^ *reinterpret_cast<const uint32_t*>(asRead + at);
        for (uint8_t* cell = text + at; differs != 0; cell++, value >>= 8, differs >>= 8) {
            if ((differs & 0xFF) != 0)
                *cell = static_cast<uint8_t>(value);
        }
        at += 4;
    }
    KrnpWorkCopyInUse = 0;
}
// [/book:console-write-back]

// Text that runs past the last cell scrolls the screen first.
void KrnpKeepOnScreen(KrnpScreen& screen)
{
    if (screen.at >= SCREEN_BYTES) {
        KrnpScroll(screen);
        screen.at -= ROW_BYTES;
    }
}

void KrnpCarriageReturn(KrnpScreen& screen)
{
    screen.at -= screen.at % ROW_BYTES;
}

// After the carriage return: the cell is at a row's start on the screen.
void KrnpLineFeed(KrnpScreen& screen)
{
    if (screen.at == SCREEN_BYTES - ROW_BYTES)
        KrnpScroll(screen); // the cell stays on the last row, now blank
    else
        screen.at += ROW_BYTES;
}

void KrnpBackspace(KrnpScreen& screen)
{
    if (screen.at >= CELL_BYTES) {
        screen.at -= CELL_BYTES;
        KrnpPlace(screen, screen.at)[0] = BLANK;
    }
}

// Writes the characters from next on, up to the end of the cell's row or
// the first character after the first that is '\r' or below (those with a
// meaning of their own, and the terminator, are among them); returns the
// first character not written. A row lies in one piece in the ring too.
const char* KrnpWriteRun(KrnpScreen& screen, const char* next, uint8_t attribute)
{
    KrnpKeepOnScreen(screen);
    uint8_t* const first = KrnpPlace(screen, screen.at);
    uint8_t* const rowEnd = first + (ROW_BYTES - screen.at % ROW_BYTES);
    uint8_t* cell = first;
    do {
        cell[0] = static_cast<uint8_t>(*next++);
        cell[1] = attribute;
        cell += CELL_BYTES;
    } while (cell != rowEnd && static_cast<uint8_t>(*next) > '\r');
    screen.at += static_cast<uint32_t>(cell - first);
    return next;
}

} // namespace

// In initialised data: they must read zero before anything has run.
KRN_IN_DATA uint16_t KrnpCursorColumn = 0;
KRN_IN_DATA uint16_t KrnpCursorRow = 0;

void KrnClearScreen()
{
    HalFillDwords(KrnpTextBuffer(), BLANK_PAIR, SCREEN_DWORDS);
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
    KrnpScreen screen = {KrnpTextBuffer(), 0, CELL_BYTES * KrnpCellNumber(column, row), false};
    for (const char* next = string; *next != '\0';) {
        KrnpKeepOnScreen(screen);
        switch (*next++) {
        case '\n':
            break;
        case '\r':
            KrnpCarriageReturn(screen);
            KrnpLineFeed(screen);
            break;
        case '\b':
            KrnpBackspace(screen);
            break;
        case '\t':
            // Four blanks, no tab stops. A tab near the last cell scrolls
            // before the blanks that would fall off the screen.
            for (const char* blanks = "    "; *blanks != '\0';)
                blanks = KrnpWriteRun(screen, blanks, attribute);
            break;
        default:
            next = KrnpWriteRun(screen, next - 1, attribute);
            break;
        }
    }
    if (screen.copied)
        KrnpFinish(screen);
    const uint32_t index = screen.at / CELL_BYTES;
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
