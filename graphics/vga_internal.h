// The VGA driver's register sets and register-level steps, for its
// sources and the tests.
#pragma once

#include <stdint.h>

#include "graphics/vga.h"

// The two register sets: miscellaneous output, sequencer 0-4, CRT
// controller 0x00-0x18, graphics controller 0-8, attribute controller
// 0x00-0x14.
extern const uint8_t VgapTextRegisters[VGA_REGISTER_SET_BYTES];
extern const uint8_t VgapGraphicsRegisters[VGA_REGISTER_SET_BYTES];

uint32_t VgapWriteRegisters(const uint8_t* set);
void VgapWriteFont(const uint8_t* glyphs, uint32_t bytesPerGlyph);
void VgapSetPlane(uint32_t plane);
void VgapSaveTextPalette();
void VgapRestoreTextPalette();
