// ARGS: prints its command line between brackets with its length, and the
// same cut to a room of 4 bytes.
#include "tavrina.h"

namespace {

void Show(const char* label, uint32_t room)
{
    char text[128];
    TvFillMemory(text, 'x', sizeof text);
    const uint32_t length = TvGetCommandLine(text, room);
    TvText line = {};
    TvAppend(line, label);
    TvAppend(line, "[");
    TvAppend(line, text);
    TvAppend(line, "] ");
    TvAppendDecimal(line, length);
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

} // namespace

int main()
{
    Show("ARGS: ", sizeof(char[128]));
    Show("cut to 4: ", 4);
    return 0;
}
