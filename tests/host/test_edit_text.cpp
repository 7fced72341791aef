// EDIT's text core: cursor motion, edits, line and column, the view and
// its cells, loading and saving in pieces. A text is written with '|'
// where the cursor is; a script of keys is a string:
//   < left  > right  ^ up  _ down  [ home  ] end  { page up  } page down
//   # Backspace  ~ Delete  / Enter  and any other character is typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/edit_text.h"

namespace {

constexpr uint32_t PAGE_ROWS = 3;
constexpr uint32_t VIEW_COLUMNS = 5;

struct Editor {
    std::vector<uint8_t> storage;
    EditText text;

    // marked: the text holds the cursor's '|'; else the cursor is at 0.
    explicit Editor(const std::string& from, uint32_t capacity = 256, bool marked = true) : storage(capacity)
    {
        EditStart(text, storage.data(), capacity);
        const size_t cursor = marked ? from.find('|') : std::string::npos;
        std::string bytes = from;
        if (cursor != std::string::npos)
            bytes.erase(cursor, 1);
        text.length = static_cast<uint32_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), storage.begin());
        text.cursor = cursor == std::string::npos ? 0 : static_cast<uint32_t>(cursor);
        text.goal = EditColumn(text, text.cursor);
    }

    std::string Bytes() const { return std::string(storage.begin(), storage.begin() + text.length); }

    std::string Marked() const { return Bytes().insert(text.cursor, "|"); }

    // Runs the script; false when a key that inserts found no room.
    bool Press(const std::string& keys)
    {
        bool fitted = true;
        for (const char key : keys) {
            switch (key) {
            case '<': EditLeft(text); break;
            case '>': EditRight(text); break;
            case '^': EditUp(text); break;
            case '_': EditDown(text); break;
            case '[': EditHome(text); break;
            case ']': EditEnd(text); break;
            case '{': EditPageUp(text, PAGE_ROWS); break;
            case '}': EditPageDown(text, PAGE_ROWS); break;
            case '#': EditBackspace(text); break;
            case '~': EditDelete(text); break;
            case '/': fitted = EditNewLine(text) && fitted; break;
            default: fitted = EditType(text, static_cast<uint8_t>(key)) && fitted; break;
            }
        }
        return fitted;
    }
};

struct MotionCase {
    const char* before;
    const char* keys;
    const char* after;
};

const MotionCase MOTIONS[] = {
    {"ab|c", ">", "abc|"},
    {"abc|", ">", "abc|"},                       // the end of the text
    {"|abc", "<", "|abc"},                       // its start
    {"ab|\r\ncd", ">", "ab\r\n|cd"},             // a CR LF is one step
    {"ab\r\n|cd", "<", "ab|\r\ncd"},
    {"ab|\ncd", ">", "ab\n|cd"},                 // and so is an LF alone
    {"ab\n|cd", "<", "ab|\ncd"},
    {"a|\rb", ">", "a\r|b"},                     // a lone CR is a byte of the line
    {"a\r|b", "<", "a|\rb"},
    {"ab|cd\r\nef", "]", "abcd|\r\nef"},
    {"ab|cd\r\nef", "[", "|abcd\r\nef"},
    {"ab\r\nc|d", "]", "ab\r\ncd|"},             // the last line has no line end
    {"ab\r\nc|d", "[", "ab\r\n|cd"},
    {"abcdef|\r\nab\r\nabcdefgh", "__", "abcdef\r\nab\r\nabcdef|gh"}, // the column outlives a short line
    {"abcdefgh\r\nab\r\nabcd|ef", "^^", "abcd|efgh\r\nab\r\nabcdef"},
    {"abcdef|\r\nab", "_", "abcdef\r\nab|"},     // to the end of a shorter line
    {"ab|", "_", "ab|"},                         // no line below
    {"a|b\r\ncd", "^", "a|b\r\ncd"},             // none above
    {"\tx\r\nab|c", "^", "|\tx\r\nabc"},         // column 2 lies inside the tab
    {"\tx\r\nabcd|e", "^", "\t|x\r\nabcde"},     // column 4 is after it
    {"\tx|\r\nabcdefg", "_", "\tx\r\nabcde|fg"}, // the tab's width counts
    {"ab|\r\n", "_", "ab\r\n|"},                 // the empty line after the last line end
    {"a|b\ncd\r\nef", "__", "ab\ncd\r\ne|f"},    // LF and CR LF lines in one file
    {"a|b\ncd", "_^", "a|b\ncd"},
    {"|1\r\n2\r\n3\r\n4\r\n5\r\n6", "}", "1\r\n2\r\n3\r\n|4\r\n5\r\n6"},   // a page is 3 lines
    {"|1\r\n2\r\n3\r\n4\r\n5\r\n6", "}}", "1\r\n2\r\n3\r\n4\r\n5\r\n|6"},  // the last page is short
    {"1\r\n2\r\n3\r\n4\r\n5\r\n|6", "{", "1\r\n2\r\n|3\r\n4\r\n5\r\n6"},
    {"1\r\n2\r\n3\r\n|4\r\n5\r\n6", "{{", "|1\r\n2\r\n3\r\n4\r\n5\r\n6"},
    {"a|bc\r\n2\r\n3\r\nxyz", "}", "abc\r\n2\r\n3\r\nx|yz"},               // and keeps the column
};

TEST(EditMotion, KeysMoveTheCursorOverCharactersAndLineEnds)
{
    for (const MotionCase& c : MOTIONS) {
        Editor editor(c.before);
        editor.Press(c.keys);
        EXPECT_EQ(editor.Marked(), c.after) << "from \"" << c.before << "\" with " << c.keys;
        EXPECT_FALSE(editor.text.modified) << c.before;
    }
}

struct EditCase {
    const char* before;
    const char* keys;
    const char* after;
    bool modified;
};

const EditCase EDITS[] = {
    {"ab|c", "x", "abx|c", true},
    {"|", "hi there", "hi there|", true},
    {"ab|cd", "/", "ab\r\n|cd", true},              // Enter makes CR LF
    {"a\nb|", "/", "a\nb\r\n|", true},              // even among LF lines
    {"a|b", "\t", "a\t|b", true},                   // Tab is a tab byte
    {"ab\r\n|cd", "#", "ab|cd", true},              // Backspace takes the whole line end
    {"ab\n|cd", "#", "ab|cd", true},
    {"ab|\r\ncd", "~", "ab|cd", true},              // and so does Delete
    {"ab|\ncd", "~", "ab|cd", true},
    {"a\r|b", "#", "a|b", true},                    // a lone CR is one byte
    {"a|\x01" "b", "~", "a|b", true},
    {"|ab", "#", "|ab", false},                     // nothing before the cursor
    {"ab|", "~", "ab|", false},                     // nothing after it
    {"x\r|b\n", "~", "x|\r\n", true},               // a lone CR that meets an LF becomes a line end
    {"x\rb|\n", "#", "x|\r\n", true},
    {"ab\r\ncd|", "^x", "abx|\r\ncd", true},
    {"abc|", "##d", "ad|", true},
    {"ab|cd\r\nef", "]~", "abcd|ef", true},
};

TEST(EditEdits, KeysChangeTheBytesAndMoveTheCursor)
{
    for (const EditCase& c : EDITS) {
        Editor editor(c.before);
        EXPECT_TRUE(editor.Press(c.keys));
        EXPECT_EQ(editor.Marked(), c.after) << "from \"" << c.before << "\" with " << c.keys;
        EXPECT_EQ(editor.text.modified, c.modified) << c.before;
    }
}

TEST(EditEdits, AnEditMovesTheColumnThatUpAndDownKeep)
{
    Editor editor("abcdef\r\nabcdef|");
    editor.Press("##^");
    EXPECT_EQ(editor.Marked(), "abcd|ef\r\nabcd");
}

TEST(EditEdits, WhatDoesNotFitIsNotInserted)
{
    struct Case {
        const char* before;
        const char* keys;
        const char* after;
    } cases[] = {
        {"ab|c", "xy", "abx|c"}, // room for one byte of four
        {"abc|", "/", "abc|"},   // a line end needs two
        {"ab|", "/x", "ab\r\n|"},
    };
    for (const Case& c : cases) {
        Editor editor(c.before, 4);
        EXPECT_FALSE(editor.Press(c.keys)) << c.before << " " << c.keys;
        EXPECT_EQ(editor.Marked(), c.after) << c.before << " " << c.keys;
    }
}

TEST(EditLines, LineAndColumnOfTheCursor)
{
    struct Case {
        const char* text;
        uint32_t line;
        uint32_t column;
    } cases[] = {
        {"|", 1, 0},
        {"ab|c", 1, 2},
        {"a\r\nb\nc|", 3, 1},
        {"ab\r\n|", 2, 0},
        {"\t|x", 1, 4},        // a tab reaches the next multiple of 4
        {"ab\t|", 1, 4},
        {"abcd\t|", 1, 8},
        {"abc\tx\t|", 1, 8},
        {"a\rb|", 1, 3},       // a lone CR takes a cell
        {"a\x80\xff|", 1, 3},
    };
    for (const Case& c : cases) {
        Editor editor(c.text);
        EXPECT_EQ(EditLineNumber(editor.text, editor.text.cursor), c.line) << c.text;
        EXPECT_EQ(EditColumn(editor.text, editor.text.cursor), c.column) << c.text;
    }
}

// Ten lines "0" to "9"; the view shows 3 of 5 columns.
std::string TenLines()
{
    std::string lines;
    for (char digit = '0'; digit <= '9'; digit++)
        lines += std::string(1, digit) + "\r\n";
    return lines;
}

uint32_t TopLine(const Editor& editor)
{
    return EditLineNumber(editor.text, editor.text.top);
}

TEST(EditView, TheFirstLineShownFollowsTheCursorAsLittleAsItMust)
{
    struct Case {
        const char* keys;
        uint32_t top; // after each key, the line number shown first
    } cases[] = {
        {"_", 1}, {"_", 1}, {"_", 2}, {"_", 3}, {"^", 3}, {"^", 3}, {"^", 2}, {"^", 1},
        {"}", 4}, {"}", 7}, {"_", 7}, {"}", 10}, {"}", 10}, {"{", 7}, {"{", 4}, {"^", 4}, {"^", 3},
    };
    Editor editor("|" + TenLines());
    for (const Case& c : cases) {
        editor.Press(c.keys);
        EditScroll(editor.text, PAGE_ROWS, VIEW_COLUMNS);
        EXPECT_EQ(TopLine(editor), c.top) << "cursor on line " << EditLineNumber(editor.text, editor.text.cursor);
    }
}

TEST(EditView, AJoinOfTheFirstLineShownWithTheOneAboveMovesTheView)
{
    Editor editor("|" + TenLines());
    editor.Press("}}");
    EditScroll(editor.text, PAGE_ROWS, VIEW_COLUMNS);
    ASSERT_EQ(TopLine(editor), 7u);
    editor.Press("#");
    EditScroll(editor.text, PAGE_ROWS, VIEW_COLUMNS);
    EXPECT_EQ(TopLine(editor), 6u);
    EXPECT_EQ(editor.text.top, EditLineStart(editor.text, editor.text.cursor));
}

TEST(EditView, AnEditThatEndsTheTextBeforeTheFirstLineShownMovesTheView)
{
    Editor editor("0\r\n1\r\n2\r\n3\r\n|4");
    editor.text.top = 12; // line 5
    editor.Press("####");
    EXPECT_EQ(editor.Marked(), "0\r\n1\r\n|4");
    EditScroll(editor.text, PAGE_ROWS, VIEW_COLUMNS);
    EXPECT_EQ(editor.text.top, 6u);
    EXPECT_EQ(TopLine(editor), 3u);
}

TEST(EditView, LongLinesScrollSideways)
{
    struct Case {
        const char* keys;
        uint32_t left;
    } cases[] = {
        {">>>>", 0}, {">", 1}, {">>", 3}, {"<<<", 3}, {"<", 3}, {"<", 2}, {"]", 7}, {"[", 0}, {"_", 0}, {"]", 0},
        {"^", 0},
    };
    Editor editor("|abcdefghijk\r\nab");
    for (const Case& c : cases) {
        editor.Press(c.keys);
        EditScroll(editor.text, PAGE_ROWS, VIEW_COLUMNS);
        EXPECT_EQ(editor.text.left, c.left) << "cursor at column " << EditColumn(editor.text, editor.text.cursor);
    }
}

TEST(EditView, TheCellsOfALine)
{
    struct Case {
        std::string text;
        uint32_t left;
        const char* glyphs;
        const char* special; // 's' for a cell marked special
    } cases[] = {
        {"abc", 0, "abc     ", "        "},
        {"a\tb", 0, "a   b   ", "        "},
        {"\x01\x7f\xe9\x1b", 0, "A?\xe9[    ", "ssss    "}, // Ctrl letters, DEL as '?', 0x80 up as itself
        {"x\ry", 0, "xMy     ", " s      "},                // a lone CR
        {std::string("\0z", 2), 0, "@z      ", "s       "},
        {"ab\r\ncd", 0, "ab      ", "        "},            // the line ends before its line end
        {"ab\ncd", 0, "ab      ", "        "},
        {"abcdefghijkl", 2, "cdefghij", "        "},
        {"\tab", 2, "  ab    ", "        "},                // a tab cut at the left edge
        {"abcdef\tg", 5, "f  g    ", "        "},
        {"", 0, "        ", "        "},
    };
    for (const Case& c : cases) {
        Editor editor(c.text, 256, false);
        editor.text.left = c.left;
        EditCell cells[8];
        EditShowLine(editor.text, 0, 8, cells);
        std::string glyphs, special;
        for (const EditCell& cell : cells) {
            glyphs += cell.glyph;
            special += cell.special ? 's' : ' ';
        }
        EXPECT_EQ(glyphs, c.glyphs) << c.text;
        EXPECT_EQ(special, c.special) << c.text;
    }
}

// A file read in pieces of at most limit bytes; every count asked for is noted.
struct Source {
    std::string bytes;
    uint32_t limit;
    size_t at = 0;
    std::vector<uint32_t> asked = {};

    uint32_t Read(uint8_t* buffer, uint32_t count)
    {
        asked.push_back(count);
        const uint32_t given = static_cast<uint32_t>(std::min<size_t>({count, limit, bytes.size() - at}));
        std::copy(bytes.begin() + at, bytes.begin() + at + given, buffer);
        at += given;
        return given;
    }
};

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

TEST(EditFile, LoadingTakesTheBytesAsTheyAre)
{
    struct Case {
        size_t size;
        uint32_t capacity;
        uint32_t limit;
        bool fits;
        std::vector<uint32_t> asked;
    } cases[] = {
        {0, 64, 64, true, {64}},
        {40000, 65536, 0x10000, true, {0x4000, 0x4000, 0x4000, 0x4000}},
        {100, 256, 30, true, {256, 226, 196, 166, 156}},
        {8, 8, 8, true, {8, 1}},     // exactly full: one more byte is asked for, and none comes
        {9, 8, 8, false, {8, 1}},
        {70000, EDIT_CAPACITY, 0x10000, true, {0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000}},
    };
    for (const Case& c : cases) {
        Source source{Pattern(c.size), c.limit, 0};
        Editor editor("", c.capacity);
        editor.text.modified = true;
        editor.text.cursor = 5;
        const bool fits = EditLoad(editor.text, [&source](uint8_t* buffer, uint32_t count) {
            return source.Read(buffer, count);
        });
        EXPECT_EQ(fits, c.fits) << c.size;
        EXPECT_EQ(source.asked, c.asked) << c.size;
        if (c.fits) {
            EXPECT_EQ(editor.Bytes(), source.bytes) << c.size;
        }
        EXPECT_EQ(editor.text.cursor, 0u);
        EXPECT_FALSE(editor.text.modified);
    }
}

TEST(EditFile, SavingHandsOverTheBytesInPieces)
{
    struct Case {
        size_t size;
        uint32_t takesUpTo; // bytes the disk takes in all; more is a failed write
        bool whole;
        std::vector<uint32_t> pieces;
    } cases[] = {
        {0, 0, true, {}},
        {5, 100, true, {5}},
        {0x4000, 0x4000, true, {0x4000}},
        {40000, 40000, true, {0x4000, 0x4000, 7232}},
        {40000, 20000, false, {0x4000, 0x4000}},  // the second takes 3616: no third
        {40000, 0, false, {0x4000}},
    };
    for (const Case& c : cases) {
        Editor editor(Pattern(c.size), 0x10000, false);
        std::string written;
        std::vector<uint32_t> pieces;
        const bool whole = EditSave(editor.text, [&](const uint8_t* bytes, uint32_t count) {
            pieces.push_back(count);
            const uint32_t taken = std::min<uint32_t>(count, c.takesUpTo - static_cast<uint32_t>(written.size()));
            written.append(reinterpret_cast<const char*>(bytes), taken);
            return taken;
        });
        EXPECT_EQ(whole, c.whole) << c.size;
        EXPECT_EQ(pieces, c.pieces) << c.size;
        EXPECT_EQ(written, editor.Bytes().substr(0, std::min<size_t>(c.size, c.takesUpTo))) << c.size;
    }
}

TEST(EditFile, WhatIsLoadedIsSavedByteForByte)
{
    const std::string file = "CR LF\r\nLF only\nlone CR\rtab\there\x01\x80\xff\r\n\r\nlast";
    Source source{file, 7, 0};
    Editor editor("", 256);
    ASSERT_TRUE(EditLoad(editor.text, [&source](uint8_t* buffer, uint32_t count) { return source.Read(buffer, count); }));
    editor.Press("_]x/");
    std::string saved;
    EXPECT_TRUE(EditSave(editor.text, [&saved](const uint8_t* bytes, uint32_t count) {
        saved.append(reinterpret_cast<const char*>(bytes), count);
        return count;
    }));
    EXPECT_EQ(saved, "CR LF\r\nLF onlyx\r\n\nlone CR\rtab\there\x01\x80\xff\r\n\r\nlast");
}

} // namespace
