// The bitmap library's own steps, for its sources and the tests.
#pragma once

#include "graphics/bitmap.h"

void DypConvertPalette(VgaPaletteEntry* palette);
void DypFlipBitmap(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height);
