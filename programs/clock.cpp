// CLOCK: the time since start-up, from the tick count, as a running clock
// hh:mm:ss.t until a key is pressed.
#include "tavrina.h"

namespace {

constexpr uint32_t TICKS_PER_TENTH = TV_TICKS_PER_SECOND / 10;
// Each new reading first takes the last one back with backspaces, so the
// clock runs in place wherever the cursor stood.
constexpr char ERASE_READING[] = "\b\b\b\b\b\b\b\b\b\b";

void AppendReading(TvText& text, uint32_t ticks)
{
    const uint32_t tenths = ticks / TICKS_PER_TENTH;
    const uint32_t seconds = tenths / 10;
    TvAppendDecimal(text, seconds / 3600 % 100, 2, '0');
    TvAppendCharacter(text, ':');
    TvAppendDecimal(text, seconds / 60 % 60, 2, '0');
    TvAppendCharacter(text, ':');
    TvAppendDecimal(text, seconds % 60, 2, '0');
    TvAppendCharacter(text, '.');
    TvAppendDecimal(text, tenths % 10);
}

} // namespace

int main()
{
    TvPrint("Time since start-up (any key stops the clock): ");
    TvDrainKeys();
    bool first = true;
    uint32_t shown = 0;
    while (TvReadKey() == TV_NO_KEY) {
        const uint32_t ticks = TvGetTicks();
        if (first || ticks / TICKS_PER_TENTH != shown / TICKS_PER_TENTH) {
            TvText text = {};
            if (!first)
                TvAppend(text, ERASE_READING);
            AppendReading(text, ticks);
            TvPrintAttr(text.characters, TvAttribute(TV_LIGHT_GREEN, TV_BLACK));
            shown = ticks;
            first = false;
        }
        TvSleep(20);
    }
    TvPrint("\r\n");
    return 0;
}
