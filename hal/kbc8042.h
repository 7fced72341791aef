// The 8042 keyboard controller: its ports, status bits and commands, the
// bytes of the keyboard behind it, and the one handshake with it that the
// processor bring-up (the A20 gate) and the keyboard driver (keys, LEDs)
// share. Every wait has a time limit: a board whose controller never
// answers must still start, or at least say why it does not.
#pragma once

#include <stdint.h>

constexpr uint32_t KBC_DATA_PORT = 0x60;
constexpr uint32_t KBC_STATUS_PORT = 0x64; // also the command port
constexpr uint8_t KBC_OUTPUT_FULL = 0x01;  // a byte waits at the data port
constexpr uint8_t KBC_INPUT_FULL = 0x02;   // the controller has not taken the last byte
constexpr uint8_t KBC_AUX_OUTPUT = 0x20;   // the waiting byte came from the mouse port, not the keyboard
constexpr uint8_t KBC_READ_OUTPUT_PORT = 0xD0;
constexpr uint8_t KBC_WRITE_OUTPUT_PORT = 0xD1;
constexpr uint8_t KBC_OUTPUT_PORT_RESET = 0x01; // the processor's reset line, active low
constexpr uint8_t KBC_OUTPUT_PORT_A20 = 0x02;

// Bytes the keyboard sends that are not keys: an error or buffer overrun
// (0x00, 0xFF), and its answers to each byte of a command: acknowledged
// (0xFA) or send it again (0xFE).
constexpr uint8_t KBD_ERROR = 0x00;
constexpr uint8_t KBD_OVERRUN = 0xFF;
constexpr uint8_t KBD_ACKNOWLEDGE = 0xFA;
constexpr uint8_t KBD_RESEND = 0xFE;
// The keyboard's set-LEDs command; the lock bits follow as its data byte.
constexpr uint8_t KBD_SET_LEDS = 0xED;

// How many status reads one wait may take. The waits run before the timer
// is programmed, or with interrupts disabled, when no tick comes, so they
// count reads instead: a read of port 0x64 takes about a microsecond on
// the ISA bus, so this is about 100 ms, far longer than a working
// controller needs for any step.
constexpr uint32_t HAL_CONTROLLER_POLL_LIMIT = 100000;

// Each is true once the status says so, false when the limit passed first.
// Until the controller can take a byte (input buffer empty):
[[nodiscard]] bool HalWaitControllerInput();
// Until a byte waits at the data port:
[[nodiscard]] bool HalWaitControllerOutput();
// Until no byte waits any more (another reader, an interrupt routine, took
// it). Its caller writes the next byte either way, so it need not look:
bool HalWaitControllerOutputTaken();
// Takes out and drops every byte that waits, until none does.
[[nodiscard]] bool HalDrainControllerOutput();
// Writes a command to port 0x64 once the output buffer is drained (Bochs
// stops with a panic on 0xD0 while a byte waits) and the input buffer free.
[[nodiscard]] bool HalSendControllerCommand(uint8_t command);
