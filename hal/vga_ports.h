// The VGA's ports. The console moves the hardware cursor through the CRT
// controller; the VGA driver programs every register group.
#pragma once

#include <stdint.h>

constexpr uint32_t VGA_ATTRIBUTE_PORT = 0x3C0;
constexpr uint32_t VGA_MISC_OUTPUT_PORT = 0x3C2;
constexpr uint32_t VGA_SEQUENCER_INDEX_PORT = 0x3C4;
constexpr uint32_t VGA_SEQUENCER_DATA_PORT = 0x3C5;
constexpr uint32_t VGA_DAC_READ_INDEX_PORT = 0x3C7;
constexpr uint32_t VGA_DAC_WRITE_INDEX_PORT = 0x3C8;
constexpr uint32_t VGA_DAC_DATA_PORT = 0x3C9;
constexpr uint32_t VGA_GRAPHICS_INDEX_PORT = 0x3CE;
constexpr uint32_t VGA_GRAPHICS_DATA_PORT = 0x3CF;
constexpr uint32_t VGA_CRTC_INDEX_PORT = 0x3D4;
constexpr uint32_t VGA_CRTC_DATA_PORT = 0x3D5;
constexpr uint32_t VGA_INPUT_STATUS_PORT = 0x3DA; // read: resets the attribute flip-flop

// CRT controller registers: the cursor's cell, high byte and low byte.
constexpr uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr uint8_t CRTC_CURSOR_LOW = 0x0F;
