// KEYS: shows what the keyboard driver makes of each key, until Esc: a
// character, or the name of a key without one (kind 1). Shift, Ctrl, Alt
// and the lock keys give no key of their own; they change the keys that
// follow.
#include "tavrina.h"

namespace {

// The keys of kind 1, from TV_KEY_F1 on; the codes between them are no key.
const char* const CONTROL_KEY_NAMES[] = {
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", // TV_KEY_F1 to TV_KEY_F10
    nullptr, nullptr,                                           // (Num Lock, Scroll Lock)
    "Home", "Up", "Page Up", nullptr,                           // TV_KEY_HOME to TV_KEY_PAGE_UP, (keypad -)
    "Left", nullptr, "Right", nullptr,                          // TV_KEY_LEFT, (keypad 5), TV_KEY_RIGHT, (keypad +)
    "End", "Down", "Page Down", "Insert", "Delete",             // TV_KEY_END to TV_KEY_DELETE
};
constexpr uint32_t CONTROL_KEY_COUNT = sizeof CONTROL_KEY_NAMES / sizeof CONTROL_KEY_NAMES[0];
static_assert(TV_KEY_F1 + CONTROL_KEY_COUNT == TV_KEY_DELETE + 1, "one entry for each code up to Delete");

// A key of kind 1 by its name.
void AppendControlKey(TvText& line, uint32_t key)
{
    const uint32_t index = key - TV_KEY_F1;
    const char* name = index < CONTROL_KEY_COUNT ? CONTROL_KEY_NAMES[index] : nullptr;
    TvAppend(line, "  ");
    TvAppend(line, name != nullptr ? name : "(unknown)");
}

// A key of kind 0 by its character's code, and the character if it shows.
void AppendCharacter(TvText& line, uint8_t character)
{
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
}

void ShowKey(uint32_t key)
{
    TvText line = {};
    TvAppend(line, "key ");
    TvAppendHex(line, key, 4);
    TvAppend(line, "  kind ");
    TvAppendDecimal(line, key >> 8);
    if (key >> 8 == TV_KEY_KIND_CHARACTER)
        AppendCharacter(line, static_cast<uint8_t>(key));
    else
        AppendControlKey(line, key);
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
        if (key == TV_KEY_ESC)
            break;
    }
    return 0;
}
