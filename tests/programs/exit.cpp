// EXIT: calls SYS_EXIT in the middle of main. What follows the call must
// never run.
#include "tavrina.h"

int main()
{
    TvPrint("EXIT: calling SYS_EXIT\r\n");
    SyscallParam block = TvBlock(SYS_EXIT);
    TvSystemCall(block);
    TvPrint("EXIT: SYS_EXIT returned!\r\n");
    return 0;
}
