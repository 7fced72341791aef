// KEYIN: echoes the keys typed while it runs, also those typed before it
// started reading, until Enter; then counts them.
#include "tavrina.h"

int main()
{
    TvPrint("KEYIN: ");
    uint32_t count = 0;
    for (;;) {
        const char character = static_cast<char>(TvWaitForKey());
        if (character == TV_KEY_ENTER)
            break;
        const char echo[] = {character, '\0'};
        TvPrint(echo);
        count++;
    }
    TvText line = {};
    TvAppend(line, "\r\nKEYIN: ");
    TvAppendDecimal(line, count);
    TvAppend(line, " keys\r\n");
    TvPrint(line.characters);
    return 0;
}
