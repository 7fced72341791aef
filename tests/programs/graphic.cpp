// GRAPHIC: switches to 320x200 with 256 colours, paints the screen and ends
// there without going back to text mode. The kernel must bring the shell
// back on a text screen.
#include "tavrina.h"

int main()
{
    TvPrint("GRAPHIC: ending in graphics mode\r\n");
    static TvPaletteEntry palette[256];
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = {static_cast<uint8_t>(i >> 2), static_cast<uint8_t>(63 - (i >> 2)), 32, 0};
    TvSetVideoMode(1, palette);
    volatile uint8_t* screen = reinterpret_cast<volatile uint8_t*>(0xA0000);
    for (uint32_t i = 0; i < 320 * 200; i++)
        screen[i] = static_cast<uint8_t>(i);
    return 0;
}
