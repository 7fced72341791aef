// The graders' own program for lab 5: PROBESLP MS sleeps TvSleep(MS) over
// and over until a key comes, so that the grader can watch sleeps of a
// length that neither CLOCK nor SNAKE asks for (TvSleep(0) above all).
#include "tavrina.h"

int main()
{
    char argument[16] = {};
    TvGetCommandLine(argument, sizeof argument);
    uint32_t milliseconds = 0;
    for (const char* digit = argument; *digit >= '0' && *digit <= '9'; digit++)
        milliseconds = 10 * milliseconds + static_cast<uint32_t>(*digit - '0');
    TvText line = {};
    TvAppend(line, "PROBE SLEEP ");
    TvAppendDecimal(line, milliseconds);
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
    TvDrainKeys();
    while (!TvKeyWaiting())
        TvSleep(milliseconds);
    TvDrainKeys();
    return 0;
}
