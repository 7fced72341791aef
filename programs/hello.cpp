// HELLO: the smallest useful program. It prints two lines and ends; the
// start code calls SYS_EXIT when main returns.
#include "tavrina.h"

int main()
{
    TvPrint("Hello from a program on Tavrina OS!\r\n");
    TvPrintAttr("It ran at 0x101000 and is now calling SYS_EXIT.\r\n", TvAttribute(TV_YELLOW, TV_BLACK));
    return 0;
}
