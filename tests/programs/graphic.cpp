// GRAPHIC: switches to 320x200 with 256 colours, paints the screen and ends
// there without going back to text mode; "graphic fault" ends it by
// dividing by zero instead. The kernel must bring the shell back on a text
// screen, with the fault's name.
#include "tavrina.h"

int main()
{
    char word[8];
    const bool fault = TvGetCommandLine(word, sizeof word) == 5 && word[0] == 'f';
    TvPrint("GRAPHIC: ending in graphics mode\r\n");
    static TvPaletteEntry palette[256];
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = {static_cast<uint8_t>(i >> 2), static_cast<uint8_t>(63 - (i >> 2)), 32, 0};
    TvSetVideoMode(1, palette);
    volatile uint8_t* screen = reinterpret_cast<volatile uint8_t*>(0xA0000);
    for (uint32_t i = 0; i < 320 * 200; i++)
        screen[i] = static_cast<uint8_t>(i);
    if (fault)
        asm volatile("xorl %%ecx, %%ecx\n\t"
                     "divl %%ecx"
                     :
                     :
                     : "eax", "ecx", "edx", "cc");
    return 0;
}
