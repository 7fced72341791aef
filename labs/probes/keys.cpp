// The grader's own program for lab 4: every key SYS_READ_KEY gives, as
// "KEY 0x........", until Esc. It calls the service by its number and
// prints the whole value, so that the check of what programs read does
// not hang on how the tree's KEYS names its keys.
#include "tavrina.h"

int main()
{
    TvPrint("PROBE KEYS\r\n");
    for (;;) {
        const uint32_t key = TvWaitForKey();
        TvText line = {};
        TvAppend(line, "KEY ");
        TvAppendHex(line, key, 8);
        TvAppend(line, "\r\n");
        TvPrint(line.characters);
        if (key == TV_KEY_ESC)
            return 0;
    }
}
