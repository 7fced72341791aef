// FIND: prints the lines of a text file that contain a word, in any case,
// each after its line number, and then how many there were.
#include "reader.h"

namespace {

// Longer lines are searched and shown only up to here.
constexpr uint32_t LINE_ROOM = 256;

// Reads one line without its end; false when the file has ended.
bool ReadLine(Reader& reader, char* line)
{
    if (!MoreBytes(reader))
        return false;
    uint32_t length = 0;
    while (MoreBytes(reader)) {
        const uint8_t byte = NextByte(reader);
        if (byte == '\n')
            break;
        if (byte != '\r' && length < LINE_ROOM - 1)
            line[length++] = byte == '\t' ? ' ' : Printable(byte);
    }
    line[length] = '\0';
    return true;
}

bool Contains(const char* line, const char* word)
{
    for (; *line != '\0'; line++) {
        uint32_t i = 0;
        while (word[i] != '\0' && UpperCase(line[i]) == UpperCase(word[i]))
            i++;
        if (word[i] == '\0')
            return true;
    }
    return false;
}

} // namespace

int main()
{
    Words words;
    Reader reader;
    if (!StartReading(reader, words, 2, "FIND", "FIND: give a word and a file: find WORD FILE\r\n"))
        return 0;
    char line[LINE_ROOM];
    uint32_t found = 0;
    for (uint32_t number = 1; ReadLine(reader, line); number++) {
        if (!Contains(line, words.word[0]))
            continue;
        found++;
        TvText start = {};
        TvAppendDecimal(start, number, 4);
        TvAppend(start, ": ");
        TvPrint(start.characters);
        TvPrint(line);
        // A line that filled its last row took the cursor on already.
        if ((start.length + TvStringLength(line)) % TV_SCREEN_COLUMNS != 0)
            TvPrint("\r\n");
    }
    TvCloseFile(reader.file);
    TvText count = {};
    TvAppendDecimal(count, found);
    TvAppend(count, found == 1 ? " line contains \"" : " lines contain \"");
    TvAppend(count, words.word[0]);
    TvAppend(count, "\"\r\n");
    TvPrint(count.characters);
    return 0;
}
