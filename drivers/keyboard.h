// The keyboard driver: IRQ 1 queues the raw scan codes; a decoder thread
// keeps the Shift and lock state, drives the LEDs and turns key presses
// into key events that threads poll.
#pragma once

#include <stdint.h>

// One key event: a kind and the character from the key map. Kind 0 is a
// key with a character. A key without one (F1 to F10, the cursor keys, the
// keypad's without Num Lock) has its make code as its kind, 0x3B to 0x53,
// and keeps the map's character for the readers that want only characters.
struct KeyEvent {
    uint8_t kind;
    uint8_t character;
} __attribute__((packed));
static_assert(sizeof(KeyEvent) == 2, "key events are 2 bytes");

constexpr uint8_t KBD_EVENT_CHARACTER = 0;

// Lock bits, also the data byte of the keyboard's set-LEDs command.
constexpr uint8_t KBD_SCROLL_LOCK = 0x01;
constexpr uint8_t KBD_NUM_LOCK = 0x02;
constexpr uint8_t KBD_CAPS_LOCK = 0x04;

uint32_t KbdInitializeDriver();
[[nodiscard]] uint32_t KbdIsKeyWaiting();
// The next event as a character, always of kind 0: the shell's reader.
[[nodiscard]] uint32_t KbdReadKey(KeyEvent* event);
// The next event whole, a key without a character by its make code: the
// reader of programs' keys. Both take from the one queue.
[[nodiscard]] uint32_t KbdReadProgramKey(KeyEvent* event);
