// The keyboard driver. IRQ 1 only moves the controller's byte into the
// scan-code queue, or notes the keyboard's answer to a command byte; the
// decoder thread does everything else, so the interrupt routine stays a
// few instructions long.
#include "drivers/keyboard.h"
#include "drivers/keyboard_internal.h"

#include "boot/machine.h"
#include "boot/sections.h"
#include "boot/kernel.h"
#include "console/string_routines.h"
#include "hal/kbc8042.h"
#include "hal/tss.h"
#include "ps/process.h"
#include "ps/scheduler.h"

static_assert(sizeof(ScanCodeQueue) == 3 + 64, "a count, two indexes and 64 scan codes");
static_assert(sizeof(KeyEventQueue) == 3 + 32 * 2, "a count, two indexes and 32 key events");
static_assert(sizeof(KbdStateRecord) == 1 + 4 + 1 + sizeof(ScanCodeQueue) + sizeof(KeyEventQueue),
              "the state record is packed");

KRN_IN_DATA KbdStateRecord KbdState;

namespace {

// How long the LED routine waits for the keyboard's answer to a byte in
// the decoder thread: more than 100 ms of ticks, where a PS/2 keyboard
// must answer within about 20 ms; the margin covers the
// controller passing the byte on and other threads running first. At
// start-up the tick count stands still, and the wait counts status reads
// instead (HAL_CONTROLLER_POLL_LIMIT, about 100 ms too).
constexpr uint32_t KBD_REPLY_TICKS = 100 / PS_TICK_MILLISECONDS;

// Make codes of scan code set 1 that the decoder treats itself; a break
// code is the make code plus 0x80.
constexpr uint8_t KBD_BREAK_BIT = 0x80;
constexpr uint8_t SC_CTRL = 0x1D;
constexpr uint8_t SC_LEFT_SHIFT = 0x2A;
constexpr uint8_t SC_RIGHT_SHIFT = 0x36;
constexpr uint8_t SC_ALT = 0x38;
constexpr uint8_t SC_CAPS_LOCK = 0x3A;
constexpr uint8_t SC_NUM_LOCK = 0x45;
constexpr uint8_t SC_SCROLL_LOCK = 0x46;
constexpr uint8_t SC_PREFIX = 0xE0;
constexpr uint8_t SC_F1 = 0x3B; // F1 to F10 follow one another
constexpr uint8_t SC_KEYPAD_7 = 0x47;

// The keypad's keys from 7 (0x47) to the point (0x53) that move the cursor
// without Num Lock, one bit each from 0x47: all but minus, 5 and plus. The
// grey cursor block sends the same codes after the prefix 0xE0.
constexpr uint32_t KBD_CURSOR_KEYS = 0x1F57;
static_assert(KBD_CURSOR_KEYS == (0x1FFFu & ~(1u << (0x4A - SC_KEYPAD_7) | 1u << (0x4C - SC_KEYPAD_7) |
                                              1u << (0x4E - SC_KEYPAD_7))));

constexpr uint8_t KBD_MAP_SHIFT = 2;
constexpr uint8_t KBD_MAP_CAPS = 1;

KRN_IN_DATA PsProcess* KbdpDriverProcess;
KRN_IN_DATA PsThread* KbdpDriverThread;
// The keyboard's answer to the byte last sent (KBD_ACKNOWLEDGE or
// KBD_RESEND), noted by whoever took it from the controller; 0 while none
// came. IRQ 1 writes it while the decoder thread waits for it.
KRN_IN_DATA volatile uint8_t KbdpReply;

// The code a letter key gives with Ctrl.
constexpr uint8_t Control(char letter)
{
    return static_cast<uint8_t>(letter - '@');
}

} // namespace

// One row per group of make codes, as the keys lie on the keyboard.
KRN_CODE_TABLE constexpr uint8_t KbdKeyMap[5][128] = {
    // Table 0: no Shift, Caps Lock off.
    {
        /* 0x00 */ 0x00, 0x1B,                                                   // (none), Esc
        /* 0x02 */ '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=',   // 1 to =
        /* 0x0E */ 0x08, 0x09,                                                   // Backspace, Tab
        /* 0x10 */ 'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']',   // Q to ]
        /* 0x1C */ 0x0D, 0x00,                                                   // Enter, Ctrl
        /* 0x1E */ 'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`',  // A to `
        /* 0x2A */ 0x00, '\\',                                                   // left Shift, backslash
        /* 0x2C */ 'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/',             // Z to /
        /* 0x36 */ 0x00, '*', 0x00, ' ', 0x00,                                   // right Shift, keypad *, Alt, Space, Caps Lock
        /* 0x3B */ 0x03, 0x03, 0x03, 0x03, 0x08, 0x03, 0x03, 0x03, 0x03, 0x03,   // F1 to F10
        /* 0x45 */ 0x00, 0x00,                                                   // Num Lock, Scroll Lock
        /* 0x47 */ 0x00, 0x00, 0x00, '-',                                        // keypad 7 8 9 -
        /* 0x4B */ 0x00, 0x00, 0x00, '+',                                        // keypad 4 5 6 +
        /* 0x4F */ 0x00, 0x00, 0x00, 0x00, 0x7F,                                 // keypad 1 2 3 0 .
        /* 0x54 */ 0x00, 0x00, '\\', 0x03, 0x03,                                 // SysRq, (none), 102nd key, F11, F12
        /* 0x59 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                     // (none)
        // 0x60 to 0x7F: no standard keys.
        /* 0x60 */ 0x0D, 0x00, '/', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F,
        /* 0x70 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '/', 0x00, 0x00, 0x00, 0x00, 0x00,
    },
    // Table 1: no Shift, Caps Lock on: table 0 with the letters upper case.
    {
        /* 0x00 */ 0x00, 0x1B,                                                   // (none), Esc
        /* 0x02 */ '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=',   // 1 to =
        /* 0x0E */ 0x08, 0x09,                                                   // Backspace, Tab
        /* 0x10 */ 'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '[', ']',   // Q to ]
        /* 0x1C */ 0x0D, 0x00,                                                   // Enter, Ctrl
        /* 0x1E */ 'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', ';', '\'', '`',  // A to `
        /* 0x2A */ 0x00, '\\',                                                   // left Shift, backslash
        /* 0x2C */ 'Z', 'X', 'C', 'V', 'B', 'N', 'M', ',', '.', '/',             // Z to /
        /* 0x36 */ 0x00, '*', 0x00, ' ', 0x00,                                   // right Shift, keypad *, Alt, Space, Caps Lock
        /* 0x3B */ 0x03, 0x03, 0x03, 0x03, 0x08, 0x03, 0x03, 0x03, 0x03, 0x03,   // F1 to F10
        /* 0x45 */ 0x00, 0x00,                                                   // Num Lock, Scroll Lock
        /* 0x47 */ 0x00, 0x00, 0x00, '-',                                        // keypad 7 8 9 -
        /* 0x4B */ 0x00, 0x00, 0x00, '+',                                        // keypad 4 5 6 +
        /* 0x4F */ 0x00, 0x00, 0x00, 0x00, 0x7F,                                 // keypad 1 2 3 0 .
        /* 0x54 */ 0x00, 0x00, '\\', 0x03, 0x03,                                 // SysRq, (none), 102nd key, F11, F12
        /* 0x59 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                     // (none)
        // 0x60 to 0x7F: no standard keys.
        /* 0x60 */ 0x0D, 0x00, '/', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F,
        /* 0x70 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '/', 0x00, 0x00, 0x00, 0x00, 0x00,
    },
    // Table 2: Shift, Caps Lock off. Not the usual US layout everywhere:
    // Shift with the apostrophe key gives the apostrophe, with Backspace,
    // Tab and Enter a tilde, with Space 0x01.
    {
        /* 0x00 */ 0x00, 0x1B,                                                   // (none), Esc
        /* 0x02 */ '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+',   // 1 to =
        /* 0x0E */ 0x7E, 0x7E,                                                   // Backspace, Tab
        /* 0x10 */ 'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}',   // Q to ]
        /* 0x1C */ 0x7E, 0x00,                                                   // Enter, Ctrl
        /* 0x1E */ 'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '\'', '~',  // A to `
        /* 0x2A */ 0x00, '|',                                                    // left Shift, backslash
        /* 0x2C */ 'Z', 'X', 'C', 'V', 'B', 'N', 'M', '<', '>', '?',             // Z to /
        /* 0x36 */ 0x00, '*', 0x00, 0x01, 0x00,                                  // right Shift, keypad *, Alt, Space, Caps Lock
        /* 0x3B */ 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,   // F1 to F10
        /* 0x45 */ 0x00, 0x00,                                                   // Num Lock, Scroll Lock
        /* 0x47 */ 0x00, 0x00, 0x00, '-',                                        // keypad 7 8 9 -
        /* 0x4B */ 0x00, 0x00, 0x00, '+',                                        // keypad 4 5 6 +
        /* 0x4F */ 0x00, 0x00, 0x00, 0x01, 0x7F,                                 // keypad 1 2 3 0 .
        /* 0x54 */ 0x00, 0x00, 0x00, 0x01, 0x01,                                 // SysRq, (none), 102nd key, F11, F12
        /* 0x59 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                     // (none)
        // 0x60 to 0x7F: no standard keys.
        /* 0x60 */ 0x0D, 0x00, '/', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F,
        /* 0x70 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '/', 0x00, 0x00, 0x00, 0x00, 0x00,
    },
    // Table 3: Shift, Caps Lock on: table 2 with the letters lower case.
    {
        /* 0x00 */ 0x00, 0x1B,                                                   // (none), Esc
        /* 0x02 */ '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+',   // 1 to =
        /* 0x0E */ 0x7E, 0x7E,                                                   // Backspace, Tab
        /* 0x10 */ 'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '{', '}',   // Q to ]
        /* 0x1C */ 0x7E, 0x00,                                                   // Enter, Ctrl
        /* 0x1E */ 'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', ':', '\'', '~',  // A to `
        /* 0x2A */ 0x00, '|',                                                    // left Shift, backslash
        /* 0x2C */ 'z', 'x', 'c', 'v', 'b', 'n', 'm', '<', '>', '?',             // Z to /
        /* 0x36 */ 0x00, '*', 0x00, 0x01, 0x00,                                  // right Shift, keypad *, Alt, Space, Caps Lock
        /* 0x3B */ 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,   // F1 to F10
        /* 0x45 */ 0x00, 0x00,                                                   // Num Lock, Scroll Lock
        /* 0x47 */ 0x00, 0x00, 0x00, '-',                                        // keypad 7 8 9 -
        /* 0x4B */ 0x00, 0x00, 0x00, '+',                                        // keypad 4 5 6 +
        /* 0x4F */ 0x00, 0x00, 0x00, 0x01, 0x7F,                                 // keypad 1 2 3 0 .
        /* 0x54 */ 0x00, 0x00, 0x00, 0x01, 0x01,                                 // SysRq, (none), 102nd key, F11, F12
        /* 0x59 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                     // (none)
        // 0x60 to 0x7F: no standard keys.
        /* 0x60 */ 0x0D, 0x00, '/', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F,
        /* 0x70 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '/', 0x00, 0x00, 0x00, 0x00, 0x00,
    },
    // Table 4: the control codes. No Shift or lock state selects it; it is
    // here for a driver that tracks Ctrl.
    {
        /* 0x00 */ 0x00, 0x00,                                                   // (none), Esc
        /* 0x02 */ 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x00, 0x00, // 1 to =
        /* 0x0E */ 0x7F, 0x7F,                                                   // Backspace, Tab
        /* 0x10 */ Control('Q'), Control('W'), Control('E'), Control('R'), Control('T'), Control('Y'),
                   Control('U'), Control('I'), Control('O'), Control('P'), 0x02, 0x02, // Q to ]
        /* 0x1C */ 0x0A, 0x00,                                                   // Enter, Ctrl
        /* 0x1E */ Control('A'), Control('S'), Control('D'), Control('F'), Control('G'), Control('H'),
                   Control('J'), Control('K'), Control('L'), 0x00, 0x00, 0x00,   // A to `
        /* 0x2A */ 0x00, 0x00,                                                   // left Shift, backslash
        /* 0x2C */ Control('Z'), Control('X'), Control('C'), Control('V'), Control('B'), Control('N'),
                   Control('M'), 0x00, 0x00, 0x00,                               // Z to /
        /* 0x36 */ 0x00, 0x00, 0x00, 0x00, 0x00,                                 // right Shift, keypad *, Alt, Space, Caps Lock
        /* 0x3B */ 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,   // F1 to F10
        /* 0x45 */ 0x00, 0x00,                                                   // Num Lock, Scroll Lock
        /* 0x47 */ 0x00, 0x00, 0x00, 0x00,                                       // keypad 7 8 9 -
        /* 0x4B */ 0x00, 0x00, 0x00, 0x00,                                       // keypad 4 5 6 +
        /* 0x4F */ 0x00, 0x00, 0x00, 0x02, 0x00,                                 // keypad 1 2 3 0 .
        /* 0x54 */ 0x00, 0x00, 0x00, 0x02, 0x02,                                 // SysRq, (none), 102nd key, F11, F12
        /* 0x59 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                     // (none)
        // 0x60 to 0x7F: no standard keys.
        /* 0x60 */ 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        /* 0x70 */ 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    },
};

// A row that came out one entry short or long moves every key after it:
// the last key of each group must still be in its place.
static_assert(KbdKeyMap[0][0x0D] == '=' && KbdKeyMap[0][0x1B] == ']' && KbdKeyMap[0][0x29] == '`');
static_assert(KbdKeyMap[0][0x35] == '/' && KbdKeyMap[0][0x39] == ' ' && KbdKeyMap[0][0x3F] == 0x08);
static_assert(KbdKeyMap[0][0x53] == 0x7F && KbdKeyMap[0][0x58] == 0x03 && KbdKeyMap[0][0x7A] == '/');
static_assert(KbdKeyMap[1][0x32] == 'M' && KbdKeyMap[1][0x53] == 0x7F && KbdKeyMap[1][0x7A] == '/');
static_assert(KbdKeyMap[2][0x29] == '~' && KbdKeyMap[2][0x52] == 0x01 && KbdKeyMap[2][0x7A] == '/');
static_assert(KbdKeyMap[3][0x32] == 'm' && KbdKeyMap[3][0x58] == 0x01 && KbdKeyMap[3][0x7A] == '/');
static_assert(KbdKeyMap[4][0x26] == 0x0C && KbdKeyMap[4][0x32] == 0x0D && KbdKeyMap[4][0x72] == 0x02);

namespace {

// The keyboard's answers are noted for the LED routine; errors and
// overruns are no keys; anything else goes to the decoder, or is lost when
// its queue is full.
void KbdpQueueByte(uint8_t code)
{
    if (code == KBD_ACKNOWLEDGE || code == KBD_RESEND)
        KbdpReply = code;
    else if (code != KBD_ERROR && code != KBD_OVERRUN)
        KbdpPushScanCode(&KbdState.scanCodes, code);
}

// With interrupts disabled nothing else empties the output buffer: takes
// out a waiting byte as IRQ 1 would, and a byte of the mouse port too (it
// is dropped), so that the keyboard's next byte can come in behind it.
void KbdpTakeWaitingByte()
{
    const uint8_t status = HalReadPortByte(KBC_STATUS_PORT);
    if (!(status & KBC_OUTPUT_FULL))
        return;
    const uint8_t byte = HalReadPortByte(KBC_DATA_PORT);
    if (!(status & KBC_AUX_OUTPUT))
        KbdpQueueByte(byte);
}

// Sends one byte to the keyboard. Some controllers (Bochs's 8042) put the
// keyboard's acknowledgement in place of a byte still waiting in their
// output buffer when a byte is written, and the key is lost. With
// interrupts on, the interrupt routine is left to take that byte: reading
// it here while its interrupt is pending would withdraw the request, and
// an 8259 answers a withdrawn request with a spurious IRQ 7. During
// start-up nothing takes it, so it is taken out and queued here. The
// answer to the byte is awaited afresh from here on.
// [book:kbd-send-byte]
uint32_t KbdpSendByte(uint8_t byte)
{
    if (!HalWaitControllerInput())
        return 0;
    if (HalReadFlags() & HAL_FLAGS_IF)
        HalWaitControllerOutputTaken();
    else
        KbdpTakeWaitingByte();
    KbdpReply = 0;
    HalWritePortByte(KBC_DATA_PORT, byte);
    return 1;
}
// [/book:kbd-send-byte]

// The keyboard's answer to the byte just sent, or 0 when none came in
// time. In the decoder thread IRQ 1 takes the answer and notes it, and the
// thread lets the others run meanwhile; it must not read port 0x60 itself
// while IRQ 1 is pending (see KbdpSendByte). At start-up, with interrupts
// disabled, the controller is polled, and a key met on the way is queued
// as IRQ 1 would have queued it.
// [book:kbd-await-reply]
uint8_t KbdpAwaitReply()
{
    if (HalReadFlags() & HAL_FLAGS_IF) {
        const uint32_t start = PskGetTickCount();
        while (KbdpReply == 0 && PskGetTickCount() - start <= KBD_REPLY_TICKS)
            KrnYield();
    } else {
        for (uint32_t poll = 0; KbdpReply == 0 && poll < HAL_CONTROLLER_POLL_LIMIT; poll++)
            KbdpTakeWaitingByte();
    }
    return KbdpReply;
}
// [/book:kbd-await-reply]

// Sends a byte of a command and waits for its acknowledge; a resend
// request gets the byte once more. 0 when the keyboard did not acknowledge.
uint32_t KbdpSendCommandByte(uint8_t byte)
{
    for (uint32_t attempt = 0; attempt < 2; attempt++) {
        if (!KbdpSendByte(byte))
            return 0;
        const uint8_t reply = KbdpAwaitReply();
        if (reply != KBD_RESEND)
            return reply == KBD_ACKNOWLEDGE;
    }
    return 0;
}

// A lock key's bit flips at every make code, typematic repeats included.
void KbdpToggleLock(uint8_t lockBit)
{
    KbdState.locks ^= lockBit;
    KbdpUpdateLeds();
}

// A key without a character is of its make code's kind: the function keys
// always, the grey cursor keys whatever Num Lock says, their twins on the
// keypad only without Num Lock (with it they are digits, of kind 0).
uint8_t KbdpKindOf(uint8_t code)
{
    if (static_cast<uint8_t>(code - SC_F1) < 10)
        return code;
    const uint8_t keypad = static_cast<uint8_t>(code - SC_KEYPAD_7);
    if (keypad < 13 && (KBD_CURSOR_KEYS >> keypad & 1) && (KbdState.prefixed || !(KbdState.locks & KBD_NUM_LOCK)))
        return code;
    return KBD_EVENT_CHARACTER;
}

// After the prefix 0xE0 a key decodes as the plain key of the same code,
// which is what the shell sees (keypad Enter is Enter, the grey arrows are
// the keypad's); only the kind of the cursor keys tells them apart. The
// fake Shift presses and releases a keyboard sends with the prefix around
// a cursor key (E0 2A, E0 AA, E0 B6 ...) thus move the Shift flag as the
// real ones do, and come in pairs that leave it as the real keys have it.
void KbdpDecodeMakeCode(uint8_t code)
{
    switch (code) {
    case SC_NUM_LOCK:
        KbdpToggleLock(KBD_NUM_LOCK);
        return;
    case SC_CAPS_LOCK:
        KbdpToggleLock(KBD_CAPS_LOCK);
        return;
    case SC_SCROLL_LOCK:
        KbdpToggleLock(KBD_SCROLL_LOCK);
        return;
    case SC_LEFT_SHIFT:
    case SC_RIGHT_SHIFT:
        KbdState.shift = 1;
        return;
    case SC_CTRL:
    case SC_ALT:
        return;
    default:
        break;
    }
    const uint32_t table = (KbdState.shift != 0 ? KBD_MAP_SHIFT : 0) + (KbdState.locks & KBD_CAPS_LOCK ? KBD_MAP_CAPS : 0);
    const KeyEvent event = {KbdpKindOf(code), KbdKeyMap[table][code]};
    // A full queue loses the new key; the ones waiting stay as they are.
    KbdpPushKeyEvent(&KbdState.keyEvents, &event);
}

// Break codes share bit 7 with the prefix 0xE1 and with the keyboard's
// answers (0xAA is also its self-test-passed code): only the release of a
// Shift key matters.
void KbdpDecodeBreakCode(uint8_t code)
{
    if (code == (SC_LEFT_SHIFT | KBD_BREAK_BIT) || code == (SC_RIGHT_SHIFT | KBD_BREAK_BIT))
        KbdState.shift = 0;
}

} // namespace

uint32_t KbdInitializeDriver()
{
    KrnFillMemory(&KbdState, 0, sizeof KbdState);
    KbdState.locks = KBD_NUM_LOCK;
    KbdpUpdateLeds();
    if (!PskCreateProcess(&KbdpDriverProcess))
        return 0;
    if (!PskCreateThread(&KbdpDriverThread, KbdpDriverProcess, KbdpDecoderThread, 0, PS_STACK_BYTES, 0))
        return 0;
    PskSetThreadState(KbdpDriverThread, THREAD_READY);
    return 1;
}

// [book:kbd-interrupt]
extern "C" void KbdpHandleInterrupt()
{
    // The LED routine may have taken this interrupt's byte already during
    // start-up; port 0x60 would then give it a second time. A byte from the
    // mouse port is not the keyboard's: it is left where it is.
    const uint8_t status = HalReadPortByte(KBC_STATUS_PORT);
    if (!(status & KBC_OUTPUT_FULL) || (status & KBC_AUX_OUTPUT))
        return;
    KbdpQueueByte(HalReadPortByte(KBC_DATA_PORT));
}
// [/book:kbd-interrupt]

uint32_t KbdIsKeyWaiting()
{
    // One byte, read at once: no critical section needed.
    return KbdState.keyEvents.count != 0 ? 1 : 0;
}

uint32_t KbdReadKey(KeyEvent* event)
{
    if (!KbdpPopKeyEvent(&KbdState.keyEvents, event))
        return 0;
    event->kind = KBD_EVENT_CHARACTER;
    return 1;
}

uint32_t KbdReadProgramKey(KeyEvent* event)
{
    return KbdpPopKeyEvent(&KbdState.keyEvents, event);
}

// [book:kbd-decoder]
uint32_t KbdpDecoderThread(uint32_t)
{
    for (;;) {
        uint8_t code;
        if (!KbdpPopScanCode(&KbdState.scanCodes, &code)) {
            KrnYield();
            continue;
        }
        if (code == SC_PREFIX) {
            KbdState.prefixed = 1;
            continue;
        }
        if (code & KBD_BREAK_BIT)
            KbdpDecodeBreakCode(code);
        else
            KbdpDecodeMakeCode(code);
        KbdState.prefixed = 0;
    }
}
// [/book:kbd-decoder]

uint32_t KbdpUpdateLeds()
{
    // The keyboard takes the LED byte only after it acknowledged the
    // command. A controller that never takes a byte, a keyboard that never
    // answers or asks twice for the same byte are given up on without a
    // word: the LEDs are a convenience, not worth halting for.
    if (KbdpSendCommandByte(KBD_SET_LEDS))
        KbdpSendCommandByte(KbdState.locks);
    return 0;
}

uint32_t KbdpPushScanCode(ScanCodeQueue* queue, uint8_t code)
{
    return KrnQueueAppend(*queue, code);
}

uint32_t KbdpPopScanCode(ScanCodeQueue* queue, uint8_t* code)
{
    return KrnQueueTake(*queue, code);
}

uint32_t KbdpPushKeyEvent(KeyEventQueue* queue, const KeyEvent* event)
{
    return KrnQueueAppend(*queue, *event);
}

uint32_t KbdpPopKeyEvent(KeyEventQueue* queue, KeyEvent* event)
{
    return KrnQueueTake(*queue, event);
}
