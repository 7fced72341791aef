// CALLS: how many system calls a program makes in one second: SYS_GET_TICKS
// again and again, from one tick to the tick 50 later.
#include "tavrina.h"

int main()
{
    const uint32_t start = TvGetTicks();
    uint32_t first;
    while ((first = TvGetTicks()) == start) {
    }
    uint32_t calls = 0;
    while (TvGetTicks() - first < TV_TICKS_PER_SECOND)
        calls++;
    TvText line = {};
    TvAppend(line, "CALLS: ");
    TvAppendDecimal(line, calls + 1);
    TvAppend(line, " calls in 50 ticks\r\n");
    TvPrint(line.characters);
    return 0;
}
