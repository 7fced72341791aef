// MORE: pages through a text file, a screen at a time: Space for the next
// screen, Enter for the next line, Q or Esc to stop. Lines longer than a
// row go on in the next row.
#include "reader.h"

namespace {

constexpr uint32_t TAB_BLANKS = 4; // as the console writes a tab

struct TextRows {
    Reader& reader;

    // One row: the rest of a line, up to its end or the row's width.
    void Next(TvText& row)
    {
        while (row.length < ROW_CHARACTERS && MoreBytes(reader)) {
            const uint8_t byte = NextByte(reader);
            if (byte == '\n')
                return;
            if (byte == '\r')
                continue;
            if (byte == '\t') {
                for (uint32_t i = 0; i < TAB_BLANKS && row.length < ROW_CHARACTERS; i++)
                    TvAppendCharacter(row, ' ');
                continue;
            }
            TvAppendCharacter(row, Printable(byte));
        }
        // A line that ends just where the row is full gives no empty row.
        Take(reader, '\r');
        Take(reader, '\n');
    }
};

} // namespace

int main()
{
    return PageProgram<TextRows>("MORE", "MORE: give one file: more FILE\r\n");
}
