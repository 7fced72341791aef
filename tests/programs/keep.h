// What PICKEEP and PICFAULT share: a picture loaded and never freed.
#pragma once

#include "tavrina.h"

inline void LoadAndKeep(const char* program)
{
    char name[] = "PIC.BMP";
    TvBitmap* bitmap = TvLoadBitmap(name);
    TvPrint(program);
    TvPrint(bitmap != nullptr ? ": PIC.BMP loaded, not freed\r\n" : ": PIC.BMP not loaded\r\n");
}
