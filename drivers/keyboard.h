// The keyboard driver: IRQ 1 queues the raw scan codes; a decoder thread
// keeps the Shift and lock state, drives the LEDs and turns key presses
// into key events that threads poll.
#pragma once

#include <stdint.h>

#include "boot/queue.h"

// One key event: a kind (0, a character) and the character from the key map.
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

using ScanCodeQueue = KrnBoundedQueue<uint8_t, 64>;
using KeyEventQueue = KrnBoundedQueue<KeyEvent, 32>;

struct KbdStateRecord {
    uint8_t locks;
    uint32_t shift; // 1 while a Shift key is held
    ScanCodeQueue scanCodes;
    KeyEventQueue keyEvents;
} __attribute__((packed));

extern KbdStateRecord KbdState;

// Four tables of 128 entries by make code: 0 plain, 1 Caps Lock, 2 Shift,
// 3 Shift with Caps Lock; and a fifth of control codes that no selection
// reaches.
extern const uint8_t KbdKeyMap[5][128];

uint32_t KbdInitializeDriver();
// The interrupt routine of IRQ 1, called by the interrupt stub with
// interrupts disabled. (A C name: the stub calls it.)
extern "C" void KbdpHandleInterrupt();
uint32_t KbdIsKeyWaiting();
uint32_t KbdReadKey(KeyEvent* event);
uint32_t KbdpDecoderThread(uint32_t argument);
uint32_t KbdpUpdateLeds();
uint32_t KbdpPushScanCode(ScanCodeQueue* queue, uint8_t code);
uint32_t KbdpPopScanCode(ScanCodeQueue* queue, uint8_t* code);
uint32_t KbdpPushKeyEvent(KeyEventQueue* queue, const KeyEvent* event);
uint32_t KbdpPopKeyEvent(KeyEventQueue* queue, KeyEvent* event);
