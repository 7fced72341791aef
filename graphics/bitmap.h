// The bitmap library: 256-colour bitmap files loaded from the floppy, the
// switch to 320x200 graphics with a bitmap's palette and back, clipped
// drawing, and freeing.
#pragma once

#include <stdint.h>

#include "graphics/vga.h"

// A loaded bitmap (rows from the top down, one palette index per pixel)
// and its first three fields: the records programs see, as the programs'
// interface defines them.
using DyBitmap = TvBitmap;
using DyBitmapInfo = TvBitmapInfo;

// Every bitmap's palette, and the one a graphics mode loads: 256 entries.
constexpr uint32_t DY_PALETTE_ENTRIES = 256;
constexpr uint32_t DY_PALETTE_BYTES = DY_PALETTE_ENTRIES * sizeof(VgaPaletteEntry);

uint32_t DyInitializeLibrary();
uint32_t DySetVideoMode(uint32_t mode, const VgaPaletteEntry* palette);
uint32_t DyGetVideoMode();
// Upper-cases name in place; null (with a message) when the file cannot be shown.
[[nodiscard]] DyBitmap* DyLoadBitmap(char* name);
VgaPaletteEntry* DyGetBitmapPalette(const DyBitmap* bitmap);
uint32_t DyGetBitmapInfo(const DyBitmap* bitmap, DyBitmapInfo* info);
uint32_t DyDrawBitmap(const DyBitmap* bitmap, uint16_t dx, uint16_t dy, uint32_t sx, uint32_t sy, uint32_t w,
                      uint32_t h, uint32_t reserved);
void DyFreeBitmap(DyBitmap* bitmap);

