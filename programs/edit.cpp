// EDIT: a full-screen text editor: edit [FILE]. A FILE that is missing is
// a new file; without one, the name is asked for at the first save. The
// arrows, Home, End, Page Up and Page Down move; typing inserts; Backspace,
// Delete, Enter and Tab (a tab byte, shown up to the next multiple of four
// columns) edit; F2 saves; Esc leaves, asking first when there are
// unsaved changes. The bottom row is the status line. Lines wider than the
// screen scroll it sideways. The text itself is edit_text.h.
#include "edit_text.h"
#include "reader.h"
#include "writer.h"

namespace {

constexpr uint16_t COLUMNS = TV_SCREEN_COLUMNS;
constexpr uint16_t TEXT_ROWS = TV_SCREEN_ROWS - 1;
constexpr uint16_t STATUS_ROW = TV_SCREEN_ROWS - 1;
// The status line: the name and the modified mark, a note from here on,
// the line and column at the right end.
constexpr uint16_t NOTE_COLUMN = 16;

constexpr uint8_t TEXT_ATTRIBUTE = TV_DEFAULT_ATTRIBUTE;
constexpr uint8_t SPECIAL_ATTRIBUTE = TvAttribute(TV_BLACK, TV_CYAN);
constexpr uint8_t STATUS_ATTRIBUTE = TvAttribute(TV_BLACK, TV_LIGHT_GREY);

// The keypad's point with Num Lock gives this character for Del: it deletes
// as the grey Delete key (TV_KEY_DELETE) does.
constexpr uint8_t DELETE_CHARACTER = 0x7F;

const char* const HINT = "F2 save  Esc leave";

struct Row {
    char glyphs[COLUMNS];
    uint8_t attributes[COLUMNS];
};

// Zero-initialised data: the start code clears it before main runs.
uint8_t storage[EDIT_CAPACITY];
EditText text;
char name[NAME_ROOM]; // upper case; empty while the text has none
// What each row of the screen shows: a row is printed only when it changes.
// Zero glyphs match no row, so the first drawing prints them all.
Row shown[TV_SCREEN_ROWS];
TvText savedNote;

bool IsCharacter(uint32_t key)
{
    return key >> 8 == TV_KEY_KIND_CHARACTER;
}

void SetName(const char* from)
{
    uint32_t length = 0;
    for (; from[length] != '\0'; length++)
        name[length] = UpperCase(from[length]);
    name[length] = '\0';
}

// Prints the row if it is not on the screen already, a run of cells of one
// attribute at a time.
void Show(uint16_t number, const Row& row)
{
    if (__builtin_memcmp(&shown[number], &row, sizeof row) == 0)
        return;
    shown[number] = row;
    for (uint16_t start = 0; start < COLUMNS;) {
        char run[COLUMNS + 1];
        uint16_t end = start;
        for (; end < COLUMNS && row.attributes[end] == row.attributes[start]; end++)
            run[end - start] = row.glyphs[end];
        run[end - start] = '\0';
        TvPrintAtAttr(start, number, run, row.attributes[start]);
        start = end;
    }
}

// The line from line; the end of the text shows as blanks.
void TextRow(Row& row, uint32_t line)
{
    EditCell cells[COLUMNS];
    EditShowLine(text, line, COLUMNS, cells);
    for (uint16_t i = 0; i < COLUMNS; i++) {
        row.glyphs[i] = cells[i].glyph;
        row.attributes[i] = cells[i].special ? SPECIAL_ATTRIBUTE : TEXT_ATTRIBUTE;
    }
}

// " NAME *", the note, and "Line L  Col C " at the right end.
void StatusRow(Row& row, const char* note)
{
    TvText left = {};
    TvAppend(left, " ");
    TvAppend(left, name[0] != '\0' ? name : "(no name)");
    if (text.modified)
        TvAppend(left, " *");
    while (left.length < NOTE_COLUMN)
        TvAppendCharacter(left, ' ');
    TvAppend(left, note);
    TvText right = {};
    TvAppend(right, "Line ");
    TvAppendDecimal(right, EditLineNumber(text, text.cursor));
    TvAppend(right, "  Col ");
    TvAppendDecimal(right, EditColumn(text, text.cursor) + 1);
    TvAppendCharacter(right, ' ');
    const uint32_t rightStart = COLUMNS - right.length;
    for (uint16_t i = 0; i < COLUMNS; i++) {
        if (i >= rightStart)
            row.glyphs[i] = right.characters[i - rightStart];
        else
            row.glyphs[i] = i < left.length ? left.characters[i] : ' ';
        row.attributes[i] = STATUS_ATTRIBUTE;
    }
}

// The screen for the text and a note; the cursor in the text, or after
// the note while the status line asks something.
void Draw(const char* note, bool asking)
{
    EditScroll(text, TEXT_ROWS, COLUMNS);
    const uint32_t cursorLine = EditLineStart(text, text.cursor);
    uint16_t cursorRow = 0;
    uint32_t line = text.top;
    bool more = true;
    Row row;
    for (uint16_t number = 0; number < TEXT_ROWS; number++) {
        TextRow(row, more ? line : text.length);
        if (more && line == cursorLine)
            cursorRow = number;
        more = more && EditNextLine(text, line, line);
        Show(number, row);
    }
    StatusRow(row, note);
    Show(STATUS_ROW, row);
    if (asking)
        TvPrintAt(static_cast<uint16_t>(NOTE_COLUMN + TvStringLength(note)), STATUS_ROW, "");
    else
        TvPrintAt(static_cast<uint16_t>(EditColumn(text, text.cursor) - text.left), cursorRow, "");
}

// Asks for the name to save under; false when Esc takes the question back.
bool AskName()
{
    char typed[NAME_ROOM] = {};
    uint32_t length = 0;
    for (;;) {
        TvText prompt = {};
        TvAppend(prompt, "Save as: ");
        TvAppend(prompt, typed);
        Draw(prompt.characters, true);
        const uint32_t key = TvWaitForKey();
        const char character = static_cast<char>(key);
        if (!IsCharacter(key))
            continue;
        if (character == TV_KEY_ESC)
            return false;
        if (character == TV_KEY_ENTER && length > 0) {
            SetName(typed);
            return true;
        }
        if (character == TV_KEY_BACKSPACE && length > 0)
            typed[--length] = '\0';
        else if (character > ' ' && character < 0x7F && length < NAME_ROOM - 1)
            typed[length++] = character;
    }
}

// Saves the text under its name, asking for one first if it has none;
// returns the note that says how it went.
const char* Save()
{
    if (name[0] == '\0' && !AskName())
        return HINT;
    Draw("Saving...", true);
    const uint32_t result = WriteWholeFile(name, [](TvFileHandle file) {
        return EditSave(text, [file](const uint8_t* bytes, uint32_t count) { return TvWriteFile(file, bytes, count); });
    });
    savedNote = {};
    if (result == TV_FILE_DONE) {
        text.modified = false;
        TvAppend(savedNote, "Saved ");
        TvAppendDecimal(savedNote, text.length);
        TvAppend(savedNote, text.length == 1 ? " byte" : " bytes");
        return savedNote.characters;
    }
    // The next save asks for another name.
    if (result == TV_FILE_BAD_NAME)
        name[0] = '\0';
    TvAppend(savedNote, "Not saved: ");
    TvAppend(savedNote, FileResultText(result));
    return savedNote.characters;
}

// Esc: leaves at once without unsaved changes; else asks whether to save
// them first (Y), to leave without them (N), or to stay (Esc).
const char* Leave(bool& leave)
{
    if (!text.modified) {
        leave = true;
        return HINT;
    }
    for (;;) {
        Draw("Save changes? Y yes, N no, Esc back", true);
        const uint32_t key = TvWaitForKey();
        const char answer = UpperCase(static_cast<char>(key));
        if (!IsCharacter(key))
            continue;
        if (answer == TV_KEY_ESC)
            return HINT;
        if (answer == 'N') {
            leave = true;
            return HINT;
        }
        if (answer == 'Y') {
            const char* note = Save();
            leave = !text.modified;
            return note;
        }
    }
}

const char* Fits(bool inserted)
{
    return inserted ? HINT : "No room for more text";
}

// What a key does; returns the note to show until the next key.
const char* Act(uint32_t key, bool& leave)
{
    switch (key) {
    case TV_KEY_LEFT: EditLeft(text); return HINT;
    case TV_KEY_RIGHT: EditRight(text); return HINT;
    case TV_KEY_UP: EditUp(text); return HINT;
    case TV_KEY_DOWN: EditDown(text); return HINT;
    case TV_KEY_HOME: EditHome(text); return HINT;
    case TV_KEY_END: EditEnd(text); return HINT;
    case TV_KEY_PAGE_UP: EditPageUp(text, TEXT_ROWS); return HINT;
    case TV_KEY_PAGE_DOWN: EditPageDown(text, TEXT_ROWS); return HINT;
    case TV_KEY_DELETE: EditDelete(text); return HINT;
    case TV_KEY_F2: return Save();
    default: break;
    }
    if (!IsCharacter(key))
        return HINT;
    const uint8_t character = static_cast<uint8_t>(key);
    switch (character) {
    case TV_KEY_ESC: return Leave(leave);
    case TV_KEY_BACKSPACE: EditBackspace(text); return HINT;
    case DELETE_CHARACTER: EditDelete(text); return HINT;
    case TV_KEY_ENTER: return Fits(EditNewLine(text));
    case TV_KEY_TAB: return Fits(EditType(text, EDIT_TAB));
    default: return character >= ' ' && character < 0x7F ? Fits(EditType(text, character)) : HINT;
    }
}

// "EDIT: " before, the name and after, on a line.
void Complain(const char* before, const char* after)
{
    TvText line = {};
    TvAppend(line, "EDIT: ");
    TvAppend(line, before);
    TvAppend(line, name);
    TvAppend(line, after);
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

// Reads the file named into the text; false, after a line that says why,
// when it cannot be edited. A missing file is a new one.
bool Load(const char*& note)
{
    uint32_t size = 0;
    const bool listed = FindListed(name, size);
    const TvFileHandle file = TvOpenFile(name);
    if (file == 0) {
        if (listed) {
            Complain("cannot open ", "");
            return false;
        }
        note = "New file";
        return true;
    }
    const bool fits = EditLoad(text, [file](uint8_t* bytes, uint32_t count) { return TvReadFile(file, bytes, count); });
    TvCloseFile(file);
    if (!fits) {
        static_assert(EDIT_CAPACITY == 512 * 1024, "the message gives the capacity");
        Complain("", " is larger than 512 KB");
        return false;
    }
    // Saving a text that a failed read cut short would cut the file.
    if (text.length != size) {
        Complain("cannot read ", "");
        return false;
    }
    return true;
}

} // namespace

int main()
{
    Words words;
    ReadWords(words);
    if (words.count > 1) {
        TvPrint("EDIT: give one file or none: edit [FILE]\r\n");
        return 0;
    }
    EditStart(text, storage, EDIT_CAPACITY);
    const char* note = HINT;
    if (words.count == 1) {
        // Longer is no 8.3 name: cut, it would name another file.
        if (TvStringLength(words.word[0]) >= NAME_ROOM)
            return ReportFileResult("EDIT", TV_FILE_BAD_NAME);
        SetName(words.word[0]);
        if (!Load(note))
            return 0;
    }
    TvClearScreen();
    for (bool leave = false; !leave;) {
        Draw(note, false);
        note = Act(TvWaitForKey(), leave);
        // Keys typed while the screen was drawn are taken before it is drawn again.
        while (!leave && TvKeyWaiting())
            note = Act(TvReadKey(), leave);
    }
    TvClearScreen();
    return 0;
}
