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

// The two register sets: miscellaneous output, sequencer 0-4, CRT
// controller 0x00-0x18, graphics controller 0-8, attribute controller
// 0x00-0x14.
extern const uint8_t VgapTextRegisters[VGA_REGISTER_SET_BYTES];
extern const uint8_t VgapGraphicsRegisters[VGA_REGISTER_SET_BYTES];

// The built-in 8x16 font, code page 437: glyph n at 16 * n, row 0 at the
// top, bit 7 the leftmost pixel.
extern const uint8_t VgapFont[256 * 16];

uint32_t VgaInitializeDriver();
uint32_t VgaSetVideoMode(uint32_t mode);
void VgaSetPalette(const VgaPaletteEntry* entries, uint32_t count);
uint32_t VgaGetFrameBuffer();

uint32_t VgapWriteRegisters(const uint8_t* set);
void VgapWriteFont(const uint8_t* glyphs, uint32_t bytesPerGlyph);
void VgapSetPlane(uint32_t plane);
void VgapSaveTextPalette();
void VgapRestoreTextPalette();
