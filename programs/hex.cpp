// HEX: shows a file as rows of its offset, 16 bytes in hexadecimal and
// those bytes as characters (a dot for each that is not printable), paged
// like MORE.
#include "reader.h"

namespace {

constexpr uint32_t ROW_BYTES = 16;

struct HexRows {
    Reader& reader;

    // "00000010  3d 3d 3d 3d 3d 3d 0d 0a  0d 0a 54 61 76 72 69 6e  ======....Tavrin"
    void Next(TvText& row)
    {
        TvAppendNumber(row, reader.consumed, 16, 8, '0');
        TvAppend(row, "  ");
        char characters[ROW_BYTES + 1] = {};
        for (uint32_t i = 0; i < ROW_BYTES; i++) {
            if (i == ROW_BYTES / 2)
                TvAppendCharacter(row, ' ');
            if (!MoreBytes(reader)) {
                TvAppend(row, "   ");
                continue;
            }
            const uint8_t byte = NextByte(reader);
            TvAppendNumber(row, byte, 16, 2, '0');
            TvAppendCharacter(row, ' ');
            characters[i] = Printable(byte);
        }
        TvAppendCharacter(row, ' ');
        TvAppend(row, characters);
    }
};

} // namespace

int main()
{
    return PageProgram<HexRows>("HEX", "HEX: give one file: hex FILE\r\n");
}
