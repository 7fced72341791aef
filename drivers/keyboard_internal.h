// The keyboard driver's own records: the two queues, the lock state, the
// key map and the routines of the interrupt and the decoder thread. For
// the driver's sources and the tests.
#pragma once

#include <stdint.h>

#include "boot/queue.h"
#include "drivers/keyboard.h"

using ScanCodeQueue = KrnBoundedQueue<uint8_t, 64>;
using KeyEventQueue = KrnBoundedQueue<KeyEvent, 32>;

struct KbdStateRecord {
    uint8_t locks;
    uint32_t shift;   // 1 while a Shift key is held
    uint8_t prefixed; // 1 when the last byte was the prefix 0xE0
    ScanCodeQueue scanCodes;
    KeyEventQueue keyEvents;
} __attribute__((packed));

extern KbdStateRecord KbdState;

// Four tables of 128 entries by make code: 0 plain, 1 Caps Lock, 2 Shift,
// 3 Shift with Caps Lock; and a fifth of control codes that no selection
// reaches.
extern const uint8_t KbdKeyMap[5][128];

// The interrupt routine of IRQ 1, called by the interrupt stub with
// interrupts disabled. (A C name: the stub calls it.)
extern "C" void KbdpHandleInterrupt();
uint32_t KbdpDecoderThread(uint32_t argument);
uint32_t KbdpUpdateLeds();
uint32_t KbdpPushScanCode(ScanCodeQueue* queue, uint8_t code);
[[nodiscard]] uint32_t KbdpPopScanCode(ScanCodeQueue* queue, uint8_t* code);
uint32_t KbdpPushKeyEvent(KeyEventQueue* queue, const KeyEvent* event);
[[nodiscard]] uint32_t KbdpPopKeyEvent(KeyEventQueue* queue, KeyEvent* event);
