// PICFAULT: loads a picture, then divides by zero before it could free it.
// The kernel ends the program and gives the picture back.
#include "keep.h"

int main()
{
    LoadAndKeep("PICFAULT");
    asm volatile("xorl %%ecx, %%ecx\n\t"
                 "divl %%ecx"
                 :
                 :
                 : "eax", "ecx", "edx", "cc");
    TvPrint("PICFAULT: the division went on!\r\n");
    return 0;
}
