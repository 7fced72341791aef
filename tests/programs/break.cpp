// BREAK: executes INT 3. The kernel prints the address after it (the
// symbol BreakReturn, which the test reads from BREAK.elf), the code
// selector and the flags, and stops the machine.
#include "tavrina.h"

int main()
{
    TvPrint("BREAK: INT 3 next\r\n");
    asm volatile("int3\n"
                 ".globl BreakReturn\n"
                 "BreakReturn:" ::: "memory");
    TvPrint("BREAK: the machine went on!\r\n");
    return 0;
}
