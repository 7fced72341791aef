// KEYS: shows what the keyboard driver makes of each key, until Esc.
// Shift, Ctrl, Alt and the lock keys give no key of their own; they change
// the keys that follow.
#include "tavrina.h"

namespace {

void ShowKey(uint32_t key)
{
    const uint8_t character = static_cast<uint8_t>(key);
    TvText line = {};
    TvAppend(line, "key ");
    TvAppendHex(line, key, 4);
    TvAppend(line, "  kind ");
    TvAppendDecimal(line, key >> 8);
    TvAppend(line, "  character ");
    TvAppendDecimal(line, character, 3);
    if (character >= 0x20 && character < 0x7F) {
        TvAppend(line, "  '");
        TvAppendCharacter(line, static_cast<char>(character));
        TvAppendCharacter(line, '\'');
    } else if (character == TV_KEY_ENTER) {
        TvAppend(line, "  Enter");
    } else if (character == TV_KEY_BACKSPACE) {
        TvAppend(line, "  Backspace");
    } else if (character == TV_KEY_TAB) {
        TvAppend(line, "  Tab");
    } else if (character == TV_KEY_ESC) {
        TvAppend(line, "  Esc");
    } else if (character == 0) {
        TvAppend(line, "  (no character)");
    }
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

} // namespace

int main()
{
    TvPrintAttr("Press keys to see their codes; Esc ends.\r\n", TvAttribute(TV_WHITE, TV_BLACK));
    for (;;) {
        const uint32_t key = TvWaitForKey();
        ShowKey(key);
        if (static_cast<uint8_t>(key) == TV_KEY_ESC)
            break;
    }
    return 0;
}
