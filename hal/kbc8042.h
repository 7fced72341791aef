// The 8042 keyboard controller: its ports, status bits and commands, and
// the bytes of the keyboard behind it. The processor bring-up uses the
// controller for the A20 line, the keyboard driver for keys and LEDs.
#pragma once

#include <stdint.h>

constexpr uint32_t KBC_DATA_PORT = 0x60;
constexpr uint32_t KBC_STATUS_PORT = 0x64; // also the command port
constexpr uint8_t KBC_OUTPUT_FULL = 0x01;  // a byte waits at the data port
constexpr uint8_t KBC_INPUT_FULL = 0x02;   // the controller has not taken the last byte
constexpr uint8_t KBC_AUX_OUTPUT = 0x20;   // the waiting byte is the mouse's, not the keyboard's
constexpr uint8_t KBC_READ_OUTPUT_PORT = 0xD0;
constexpr uint8_t KBC_WRITE_OUTPUT_PORT = 0xD1;
constexpr uint8_t KBC_OUTPUT_PORT_A20 = 0x02;

// Bytes the keyboard sends that are not keys: an error or buffer overrun
// (0x00, 0xFF) and the acknowledge of each command byte (0xFA).
constexpr uint8_t KBD_ERROR = 0x00;
constexpr uint8_t KBD_OVERRUN = 0xFF;
constexpr uint8_t KBD_ACKNOWLEDGE = 0xFA;
// The keyboard's set-LEDs command; the lock bits follow as its data byte.
constexpr uint8_t KBD_SET_LEDS = 0xED;
