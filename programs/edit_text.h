// EDIT's text: the bytes of the file being edited, the cursor in them, the
// part of it the screen shows, and the edits. No system calls: the program
// draws and reads keys; the host tests drive this core by itself.
//
// The bytes are the file's own. A line ends with LF or with CR LF, as the
// file has it; Enter always makes a CR LF. The cursor is a byte offset and
// never stands between the CR and the LF of one line end, so that a line
// end moves and goes as one. Every other byte is kept as it is: a tab takes
// the blanks up to the next multiple of EDIT_TAB_WIDTH columns, a byte that
// is no printable character (a lone CR among them) takes one cell and is
// shown for what it is not (EditCellOf).
#pragma once

#include <stdint.h>

constexpr uint8_t EDIT_TAB = 0x09;
constexpr uint8_t EDIT_LF = 0x0A;
constexpr uint8_t EDIT_CR = 0x0D;
constexpr uint32_t EDIT_TAB_WIDTH = 4;
// Loads and saves go in pieces of this size at most.
constexpr uint32_t EDIT_PIECE = 0x4000;
// EDIT's room for a text: files up to this size can be edited.
constexpr uint32_t EDIT_CAPACITY = 0x80000;

struct EditText {
    uint8_t* bytes;
    uint32_t capacity;
    uint32_t length;
    uint32_t cursor;
    uint32_t goal; // the column that Up, Down and the page keys aim for
    uint32_t top;  // where the first line shown starts
    uint32_t left; // the first column shown
    bool modified; // changed since it was loaded or saved
};

// An empty text in capacity bytes of storage.
inline void EditStart(EditText& text, uint8_t* storage, uint32_t capacity)
{
    text = {};
    text.bytes = storage;
    text.capacity = capacity;
}

// --- Lines ---------------------------------------------------------------

// The bytes of the line end at at: 2 for CR LF, 1 for LF, else 0.
inline uint32_t EditLineEndLength(const EditText& text, uint32_t at)
{
    if (at >= text.length)
        return 0;
    if (text.bytes[at] == EDIT_LF)
        return 1;
    return text.bytes[at] == EDIT_CR && at + 1 < text.length && text.bytes[at + 1] == EDIT_LF ? 2 : 0;
}

inline uint32_t EditLineStart(const EditText& text, uint32_t at)
{
    while (at > 0 && text.bytes[at - 1] != EDIT_LF)
        at--;
    return at;
}

// Where the line of at ends: its line end, or the end of the text.
inline uint32_t EditLineEnd(const EditText& text, uint32_t at)
{
    while (at < text.length && EditLineEndLength(text, at) == 0)
        at++;
    return at;
}

// The start of the line after the one of at; false on the last line.
inline bool EditNextLine(const EditText& text, uint32_t at, uint32_t& next)
{
    const uint32_t end = EditLineEnd(text, at);
    if (end == text.length)
        return false;
    next = end + EditLineEndLength(text, end);
    return true;
}

// The start of the line before the one of at; false on the first line.
inline bool EditPreviousLine(const EditText& text, uint32_t at, uint32_t& previous)
{
    const uint32_t start = EditLineStart(text, at);
    if (start == 0)
        return false;
    previous = EditLineStart(text, start - 1);
    return true;
}

// Counts from 1.
inline uint32_t EditLineNumber(const EditText& text, uint32_t at)
{
    uint32_t number = 1;
    for (uint32_t i = 0; i < at; i++)
        number += text.bytes[i] == EDIT_LF;
    return number;
}

// --- Columns -------------------------------------------------------------

// The column after a byte that starts at column.
inline uint32_t EditColumnAfter(uint8_t byte, uint32_t column)
{
    return byte == EDIT_TAB ? column - column % EDIT_TAB_WIDTH + EDIT_TAB_WIDTH : column + 1;
}

// The column of at in its line, from 0.
inline uint32_t EditColumn(const EditText& text, uint32_t at)
{
    uint32_t column = 0;
    for (uint32_t i = EditLineStart(text, at); i < at; i++)
        column = EditColumnAfter(text.bytes[i], column);
    return column;
}

// The place in the line from start that comes nearest to column without
// passing it: a column inside a tab gives the tab.
inline uint32_t EditPlaceInLine(const EditText& text, uint32_t start, uint32_t column)
{
    uint32_t at = start;
    for (uint32_t shown = 0; at < text.length && EditLineEndLength(text, at) == 0; at++) {
        shown = EditColumnAfter(text.bytes[at], shown);
        if (shown > column)
            break;
    }
    return at;
}

// --- Cursor motion ---------------------------------------------------------

// A move along the line sets the column that moves across lines keep.
inline void EditMoveTo(EditText& text, uint32_t at)
{
    text.cursor = at;
    text.goal = EditColumn(text, at);
}

// Where the character before at begins: a line end counts as one.
inline uint32_t EditBefore(const EditText& text, uint32_t at)
{
    if (at >= 2 && text.bytes[at - 1] == EDIT_LF && text.bytes[at - 2] == EDIT_CR)
        return at - 2;
    return at - 1;
}

inline void EditLeft(EditText& text)
{
    if (text.cursor > 0)
        EditMoveTo(text, EditBefore(text, text.cursor));
}

inline void EditRight(EditText& text)
{
    if (text.cursor < text.length) {
        const uint32_t end = EditLineEndLength(text, text.cursor);
        EditMoveTo(text, text.cursor + (end != 0 ? end : 1));
    }
}

inline void EditHome(EditText& text)
{
    EditMoveTo(text, EditLineStart(text, text.cursor));
}

inline void EditEnd(EditText& text)
{
    EditMoveTo(text, EditLineEnd(text, text.cursor));
}

// Moves up to count lines down (or up); returns how many it moved.
inline uint32_t EditDownLines(EditText& text, uint32_t count)
{
    uint32_t moved = 0;
    uint32_t line = EditLineStart(text, text.cursor);
    for (; moved < count && EditNextLine(text, line, line); moved++) {
    }
    if (moved != 0)
        text.cursor = EditPlaceInLine(text, line, text.goal);
    return moved;
}

inline uint32_t EditUpLines(EditText& text, uint32_t count)
{
    uint32_t moved = 0;
    uint32_t line = text.cursor;
    for (; moved < count && EditPreviousLine(text, line, line); moved++) {
    }
    if (moved != 0)
        text.cursor = EditPlaceInLine(text, line, text.goal);
    return moved;
}

inline void EditDown(EditText& text)
{
    EditDownLines(text, 1);
}

inline void EditUp(EditText& text)
{
    EditUpLines(text, 1);
}

// A page is the rows shown: the cursor and the first line shown move by as
// many lines, so the cursor keeps its row when the text allows.
inline void EditPageDown(EditText& text, uint32_t rows)
{
    for (uint32_t moved = EditDownLines(text, rows); moved > 0 && EditNextLine(text, text.top, text.top); moved--) {
    }
}

inline void EditPageUp(EditText& text, uint32_t rows)
{
    for (uint32_t moved = EditUpLines(text, rows); moved > 0 && EditPreviousLine(text, text.top, text.top); moved--) {
    }
}

// --- Edits -----------------------------------------------------------------

// Inserts count bytes at the cursor and moves it after them; false, with
// nothing changed, when they do not fit.
inline bool EditInsert(EditText& text, const uint8_t* bytes, uint32_t count)
{
    if (count > text.capacity - text.length)
        return false;
    __builtin_memmove(text.bytes + text.cursor + count, text.bytes + text.cursor, text.length - text.cursor);
    __builtin_memcpy(text.bytes + text.cursor, bytes, count);
    text.length += count;
    text.modified = true;
    EditMoveTo(text, text.cursor + count);
    return true;
}

inline bool EditType(EditText& text, uint8_t byte)
{
    return EditInsert(text, &byte, 1);
}

inline bool EditNewLine(EditText& text)
{
    const uint8_t lineEnd[] = {EDIT_CR, EDIT_LF};
    return EditInsert(text, lineEnd, sizeof lineEnd);
}

// Removes the bytes from from to to and leaves the cursor at from; a lone
// CR that now meets an LF joins it in a line end, and the cursor goes
// before the pair.
inline void EditRemove(EditText& text, uint32_t from, uint32_t to)
{
    __builtin_memmove(text.bytes + from, text.bytes + to, text.length - to);
    text.length -= to - from;
    text.modified = true;
    if (from > 0 && EditLineEndLength(text, from - 1) == 2)
        from--;
    EditMoveTo(text, from);
}

inline void EditBackspace(EditText& text)
{
    if (text.cursor > 0)
        EditRemove(text, EditBefore(text, text.cursor), text.cursor);
}

inline void EditDelete(EditText& text)
{
    if (text.cursor < text.length) {
        const uint32_t end = EditLineEndLength(text, text.cursor);
        EditRemove(text, text.cursor, text.cursor + (end != 0 ? end : 1));
    }
}

// --- The view --------------------------------------------------------------

// Moves the view, rows lines of columns cells, as little as it takes for
// the cursor to be on it; lines longer than the view scroll sideways.
inline void EditScroll(EditText& text, uint32_t rows, uint32_t columns)
{
    // An edit may have left the first line's start inside a line.
    text.top = EditLineStart(text, text.top < text.length ? text.top : text.length);
    const uint32_t line = EditLineStart(text, text.cursor);
    if (line < text.top) {
        text.top = line;
    } else {
        uint32_t first = line;
        for (uint32_t row = 1; row < rows && first != text.top; row++)
            EditPreviousLine(text, first, first);
        if (first != text.top)
            text.top = first;
    }
    const uint32_t column = EditColumn(text, text.cursor);
    if (column < text.left)
        text.left = column;
    else if (column >= text.left + columns)
        text.left = column - columns + 1;
}

// What one cell shows: the character, and whether it stands for a byte
// that is no printable character.
struct EditCell {
    char glyph;
    bool special;
};

// A control byte as the letter of its Ctrl key (NUL '@', CR 'M', DEL '?'),
// a byte from 0x80 as its own glyph of the character set; both marked
// special, so that they stand out from the text.
inline EditCell EditCellOf(uint8_t byte)
{
    if (byte == EDIT_TAB)
        return {' ', false};
    if (byte >= 0x20 && byte < 0x7F)
        return {static_cast<char>(byte), false};
    if (byte < 0x20)
        return {static_cast<char>('@' + byte), true};
    return {byte == 0x7F ? '?' : static_cast<char>(byte), true};
}

// The columns cells of the line from start that the view shows, from its
// first column on; blanks after the line's end.
inline void EditShowLine(const EditText& text, uint32_t start, uint32_t columns, EditCell* cells)
{
    for (uint32_t i = 0; i < columns; i++)
        cells[i] = {' ', false};
    uint32_t column = 0;
    for (uint32_t at = start; at < text.length && EditLineEndLength(text, at) == 0; at++) {
        const uint32_t next = EditColumnAfter(text.bytes[at], column);
        for (; column < next; column++) {
            if (column >= text.left + columns)
                return;
            if (column >= text.left)
                cells[column - text.left] = EditCellOf(text.bytes[at]);
        }
    }
}

// --- Loading and saving ------------------------------------------------------

// Replaces the text with what read(buffer, count) gives, up to its 0;
// false when more than the capacity comes (the text is then incomplete).
template <typename Read>
bool EditLoad(EditText& text, Read read)
{
    EditStart(text, text.bytes, text.capacity);
    for (;;) {
        uint32_t room = text.capacity - text.length;
        if (room == 0) {
            uint8_t more;
            return read(&more, 1) == 0;
        }
        const uint32_t count = read(text.bytes + text.length, room < EDIT_PIECE ? room : EDIT_PIECE);
        if (count == 0)
            return true;
        text.length += count;
    }
}

// Hands the text to write(bytes, count) in pieces; false as soon as one
// is not taken whole.
template <typename Write>
bool EditSave(const EditText& text, Write write)
{
    for (uint32_t at = 0; at < text.length;) {
        const uint32_t rest = text.length - at;
        const uint32_t count = rest < EDIT_PIECE ? rest : EDIT_PIECE;
        if (write(text.bytes + at, count) != count)
            return false;
        at += count;
    }
    return true;
}
