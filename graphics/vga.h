// VGA mode and palette control: 80x25 text and 320x200 with 256 colours,
// switched by writing the adapter's registers from two register sets.
#pragma once

#include <stdint.h>

#include "sdk/tavrina_interface.h"

constexpr uint32_t VGA_MODE_TEXT = 0;
constexpr uint32_t VGA_MODE_GRAPHICS = 1;
constexpr uint32_t VGA_REGISTER_SET_BYTES = 61;
constexpr uint32_t VGA_SCREEN_WIDTH = 320;
constexpr uint32_t VGA_SCREEN_HEIGHT = 200;

// A palette entry: blue, green, red, reserved, as in a bitmap file; the
// record programs see (the programs' interface defines it).
using VgaPaletteEntry = TvPaletteEntry;

// The built-in 8x16 font, code page 437: glyph n at 16 * n, row 0 at the
// top, bit 7 the leftmost pixel. Declared here, not among the driver's own
// names, because the generated font source includes this header only.
extern const uint8_t VgapFont[256 * 16];

uint32_t VgaInitializeDriver();
uint32_t VgaSetVideoMode(uint32_t mode);
void VgaSetPalette(const VgaPaletteEntry* entries, uint32_t count);
uint32_t VgaGetFrameBuffer();

