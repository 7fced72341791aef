// DIVIDE: divides by zero. The kernel ends the program with the fault's
// name; the line after the division must never appear.
#include "tavrina.h"

int main()
{
    TvPrint("DIVIDE: dividing by zero\r\n");
    asm volatile("xorl %%ecx, %%ecx\n\t"
                 "divl %%ecx"
                 :
                 :
                 : "eax", "ecx", "edx", "cc");
    TvPrint("DIVIDE: the division went on!\r\n");
    return 0;
}
