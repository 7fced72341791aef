// NAP: sleeps for a second and reads no key: keys typed meanwhile stay
// queued for the shell.
#include "tavrina.h"

int main()
{
    TvPrint("NAP: sleeping\r\n");
    TvSleep(1000);
    TvPrint("NAP: awake\r\n");
    return 0;
}
