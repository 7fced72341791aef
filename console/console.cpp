// The text console.
//
// A cell pointer P walks the text buffer; the cursor words are updated from
// it once the whole string is written. Writes go straight into video memory,
// one byte at a time.
#include "console/console.h"

#include "boot/machine.h"
#include "boot/sections.h"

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

constexpr uint32_t CRTC_INDEX_PORT = 0x3D4;
constexpr uint32_t CRTC_DATA_PORT = 0x3D5;
constexpr uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr uint8_t CRTC_CURSOR_LOW = 0x0F;

uint8_t* KrnpTextBuffer()
{
    return HalPhysicalPointer(HAL_TEXT_BUFFER_ADDRESS);
}

uint8_t* KrnpTextBufferEnd()
{
    return KrnpTextBuffer() + SCREEN_BYTES;
}

uint32_t KrnpCellIndex(const uint8_t* cell)
{
    return static_cast<uint32_t>(cell - KrnpTextBuffer()) / CELL_BYTES;
}

uint32_t KrnpCellNumber(uint16_t column, uint16_t row)
{
    return column + KRN_SCREEN_COLUMNS * row;
}

uint8_t* KrnpGetCellAddress(uint16_t column, uint16_t row)
{
    return KrnpTextBuffer() + CELL_BYTES * KrnpCellNumber(column, row);
}

void KrnpSetCursorByAddress(const uint8_t* cell)
{
    const uint32_t index = KrnpCellIndex(cell);
    KrnSetCursorPos(static_cast<uint16_t>(index % KRN_SCREEN_COLUMNS),
                    static_cast<uint16_t>(index / KRN_SCREEN_COLUMNS));
}

void KrnpScrollUp()
{
    uint8_t* const screen = KrnpTextBuffer();
    for (uint32_t i = 0; i < SCREEN_BYTES - ROW_BYTES; i++)
        screen[i] = screen[i + ROW_BYTES];
    uint8_t* lastRow = screen + SCREEN_BYTES - ROW_BYTES;
    for (uint32_t column = 0; column < KRN_SCREEN_COLUMNS; column++) {
        lastRow[CELL_BYTES * column] = BLANK;
        lastRow[CELL_BYTES * column + 1] = KRN_DEFAULT_ATTRIBUTE;
    }
}

void KrnpCarriageReturn(uint8_t** cell)
{
    *cell -= CELL_BYTES * (KrnpCellIndex(*cell) % KRN_SCREEN_COLUMNS);
}

void KrnpLineFeed(uint8_t** cell)
{
    const uint32_t index = KrnpCellIndex(*cell);
    const uint32_t column = index % KRN_SCREEN_COLUMNS;
    if (index / KRN_SCREEN_COLUMNS == KRN_SCREEN_ROWS - 1) {
        KrnpScrollUp();
        *cell = KrnpTextBufferEnd() - CELL_BYTES * (KRN_SCREEN_COLUMNS - column);
    } else {
        *cell += ROW_BYTES;
    }
}

void KrnpBackspace(uint8_t** cell)
{
    if (*cell >= KrnpTextBuffer() + CELL_BYTES) {
        *cell -= CELL_BYTES;
        (*cell)[0] = BLANK;
    }
}

// Text that runs past the last cell scrolls the screen first.
void KrnpKeepOnScreen(uint8_t** cell)
{
    if (*cell >= KrnpTextBufferEnd()) {
        KrnpScrollUp();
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
    uint8_t* cell = KrnpTextBuffer();
    for (uint32_t i = 0; i < SCREEN_CELLS; i++)
        KrnpWriteCell(&cell, BLANK, KRN_DEFAULT_ATTRIBUTE);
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
    HalWritePortByte(CRTC_INDEX_PORT, CRTC_CURSOR_HIGH);
    HalWritePortByte(CRTC_DATA_PORT, (position >> 8) & 0xFF);
    HalWritePortByte(CRTC_INDEX_PORT, CRTC_CURSOR_LOW);
    HalWritePortByte(CRTC_DATA_PORT, position & 0xFF);
}

void KrnGetCursorPos(uint8_t* column, uint8_t* row)
{
    *column = static_cast<uint8_t>(KrnpCursorColumn);
    *row = static_cast<uint8_t>(KrnpCursorRow);
}

uint32_t KrnPutString(const char* string, uint16_t column, uint16_t row, uint8_t attribute)
{
    if (string == nullptr)
        return 0;
    if (column == KRN_AT_CURSOR && row == KRN_AT_CURSOR) {
        column = KrnpCursorColumn;
        row = KrnpCursorRow;
    }
    if (KrnpCellNumber(column, row) >= FIRST_REFUSED_CELL)
        return 0;
    uint8_t* cell = KrnpGetCellAddress(column, row);

    for (const char* next = string; *next != '\0'; next++) {
        KrnpKeepOnScreen(&cell);
        switch (*next) {
        case '\n':
            break;
        case '\r':
            KrnpCarriageReturn(&cell);
            KrnpLineFeed(&cell);
            break;
        case '\b':
            KrnpBackspace(&cell);
            break;
        case '\t':
            // Four blanks, no tab stops. A tab near the last cell scrolls
            // before each blank that would fall off the screen.
            for (int blank = 0; blank < 4; blank++) {
                KrnpKeepOnScreen(&cell);
                KrnpWriteCell(&cell, BLANK, attribute);
            }
            break;
        default:
            KrnpWriteCell(&cell, *next, attribute);
            break;
        }
    }
    KrnpSetCursorByAddress(cell);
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
