// What MORE, HEX and FIND share, and the programs that write files use too:
// the words of the command line, a file read byte by byte through a small
// buffer, and the pager that shows display rows a screen at a time.
#pragma once

#include "tavrina.h"

// An 8.3 name and its terminator.
constexpr uint32_t NAME_ROOM = 13;
constexpr uint32_t COMMAND_LINE_ROOM = 128;

// The command line, split at blanks: a word and a blank take two bytes
// at least, so every word of the line has its place.
constexpr uint32_t WORD_LIMIT = COMMAND_LINE_ROOM / 2;
struct Words {
    char text[COMMAND_LINE_ROOM];
    char* word[WORD_LIMIT];
    uint32_t count;
};

inline void ReadWords(Words& words)
{
    TvGetCommandLine(words.text, sizeof words.text);
    words.count = 0;
    for (char* next = words.text; *next != '\0';) {
        if (*next == ' ') {
            *next++ = '\0';
            continue;
        }
        if (words.count < WORD_LIMIT)
            words.word[words.count++] = next;
        while (*next != ' ' && *next != '\0')
            next++;
    }
}

inline char UpperCase(char character)
{
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A') : character;
}

// A name as dir shows it: upper case, with a dot even without an extension.
// to has room for NAME_ROOM + 1 bytes: twelve characters, a dot, the zero.
inline void DirectoryName(char* to, const char* name)
{
    uint32_t length = 0;
    bool dot = false;
    for (; name[length] != '\0' && length < NAME_ROOM - 1; length++) {
        to[length] = UpperCase(name[length]);
        dot = dot || name[length] == '.';
    }
    if (!dot)
        to[length++] = '.';
    to[length] = '\0';
}

inline bool SameText(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// Entries dir lists that are no file: TvOpenFile never opens them.
constexpr uint8_t NOT_A_FILE = 0x08 | 0x10; // the volume label, a directory

// Whether dir lists a file of that name; its size goes to size.
inline bool FindListed(const char* name, uint32_t& size)
{
    char wanted[NAME_ROOM + 1];
    DirectoryName(wanted, name);
    TvDirEntry entry;
    for (uint32_t index = 0; TvGetDirEntry(index, &entry); index++) {
        if ((entry.attribute & NOT_A_FILE) == 0 && SameText(entry.name, wanted)) {
            size = entry.size;
            return true;
        }
    }
    return false;
}

// The size dir shows for a file of that name; 0 when it lists no such file.
inline uint32_t ListedSize(const char* name)
{
    uint32_t size = 0;
    FindListed(name, size);
    return size;
}

// A file read a piece at a time.
constexpr uint32_t READ_PIECE = 512;
struct Reader {
    TvFileHandle file;
    uint8_t piece[READ_PIECE];
    uint32_t length;
    uint32_t next;
    uint32_t consumed; // bytes handed out so far
};

// Opens the file; prints "PROGRAM: cannot open NAME" when it cannot.
inline bool OpenReader(Reader& reader, const char* program, const char* name)
{
    reader.file = TvOpenFile(name);
    reader.length = reader.next = reader.consumed = 0;
    if (reader.file != 0)
        return true;
    TvText line = {};
    TvAppend(line, program);
    TvAppend(line, ": cannot open ");
    TvAppend(line, name);
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
    return false;
}

// Reads the command line; false, after the usage line, unless it holds
// count words.
inline bool ReadArguments(Words& words, uint32_t count, const char* usage)
{
    ReadWords(words);
    if (words.count == count)
        return true;
    TvPrint(usage);
    return false;
}

// Reads the command line; it must hold count words, the file's name the
// last of them. False, after the usage line or OpenReader's message, when
// there is nothing to read.
inline bool StartReading(Reader& reader, Words& words, uint32_t count, const char* program, const char* usage)
{
    return ReadArguments(words, count, usage) && OpenReader(reader, program, words.word[count - 1]);
}

inline bool MoreBytes(Reader& reader)
{
    if (reader.next == reader.length) {
        reader.length = TvReadFile(reader.file, reader.piece, READ_PIECE);
        reader.next = 0;
    }
    return reader.next < reader.length;
}

// The next byte; MoreBytes must have said there is one.
inline uint8_t NextByte(Reader& reader)
{
    reader.consumed++;
    return reader.piece[reader.next++];
}

// Whether the next byte is this one; if so, it is taken.
inline bool Take(Reader& reader, uint8_t byte)
{
    if (!MoreBytes(reader) || reader.piece[reader.next] != byte)
        return false;
    NextByte(reader);
    return true;
}

inline char Printable(uint8_t byte)
{
    return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
}

// The pager. Rows come from the source's Next, at most ROW_CHARACTERS each:
// one short of the screen's width, so that every row ends with its own
// "\r\n" and the console never wraps a row by itself. A screen of rows, then the prompt on
// the last row: Space for the next screen, Enter for the next row, Q or Esc
// to stop.
constexpr uint32_t ROW_CHARACTERS = TV_SCREEN_COLUMNS - 1;
constexpr uint8_t PROMPT_ATTRIBUTE = TvAttribute(TV_BLACK, TV_LIGHT_GREY);
constexpr uint16_t PAGE_ROWS = TV_SCREEN_ROWS - 1;
constexpr uint16_t PROMPT_ROW = TV_SCREEN_ROWS - 1;

template <typename Source>
void Page(Source& source, Reader& reader, const char* name, uint32_t size);

// Pages through the file the reader has open, then closes it.
template <typename Source>
void PageFile(Source& source, Reader& reader, const char* name)
{
    Page(source, reader, name, ListedSize(name));
    TvCloseFile(reader.file);
}

template <typename Source>
void Page(Source& source, Reader& reader, const char* name, uint32_t size)
{
    TvClearScreen();
    uint32_t rows = PAGE_ROWS;
    for (;;) {
        for (; rows > 0 && MoreBytes(reader); rows--) {
            TvText row = {};
            source.Next(row);
            TvAppend(row, "\r\n");
            TvPrint(row.characters);
        }
        if (!MoreBytes(reader))
            return;
        TvText prompt = {};
        TvAppend(prompt, "-- more -- ");
        TvAppend(prompt, name);
        TvAppend(prompt, "  ");
        TvAppendDecimal(prompt, size == 0 ? 100 : reader.consumed * 100 / size, 2);
        TvAppend(prompt, " %");
        TvPrintAtAttr(0, PROMPT_ROW, prompt.characters, PROMPT_ATTRIBUTE);
        TvDrainKeys();
        for (rows = 0; rows == 0;) {
            // A key without a character is none of these, though its low
            // byte may look like one (Page Down's is a Q).
            const uint32_t pressed = TvWaitForKey();
            const char key = pressed >> 8 == TV_KEY_KIND_CHARACTER ? UpperCase(static_cast<char>(pressed)) : '\0';
            if (key == ' ')
                rows = PAGE_ROWS;
            else if (key == TV_KEY_ENTER)
                rows = 1;
            else if (key == 'Q' || key == TV_KEY_ESC)
                rows = PAGE_ROWS + 1;
        }
        // The prompt goes; the next row is written where it stood.
        TvText blank = {};
        for (uint32_t i = 0; i < prompt.length; i++)
            TvAppendCharacter(blank, ' ');
        TvPrintAt(0, PROMPT_ROW, blank.characters);
        TvPrintAt(0, PROMPT_ROW, "");
        if (rows > PAGE_ROWS)
            return;
    }
}

// The whole of MORE and HEX: one file named on the command line, paged in
// the rows of Rows (a source built from the reader).
template <typename Rows>
int PageProgram(const char* program, const char* usage)
{
    Words words;
    Reader reader;
    if (!StartReading(reader, words, 1, program, usage))
        return 0;
    Rows rows = {reader};
    PageFile(rows, reader, words.word[0]);
    return 0;
}
