// SPIN: keeps the processor busy without calling the kernel, until a key.
#include "tavrina.h"

int main()
{
    TvPrint("SPIN: spinning, a key ends it\r\n");
    for (;;) {
        for (uint32_t i = 0; i < 1000000; i++)
            asm volatile("");
        if (TvKeyWaiting())
            break;
    }
    TvDrainKeys();
    return 0;
}
