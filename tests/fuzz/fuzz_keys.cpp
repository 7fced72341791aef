// Fuzzing the keyboard and the shell with scan codes: every input byte
// arrives as the 8042's byte on IRQ 1, the decoder thread turns what the
// interrupt routine queued into key events, and the shell's line editor
// echoes them to the console and runs the lines entered. Keyboard input is
// outside input: no sequence of bytes may make the driver, the editor or
// the console write outside their buffers (the sanitizers see the globals,
// and guard bands of sentinels around the text buffer and the console's
// work copy in the simulated memory see the rest), leave a line longer
// than it may be, or put the cursor off the screen.
//
// The input: byte 0 gives how many bytes arrive before the threads run
// (1 to 80: more than the 64 the scan-code queue holds, so that a burst
// the queue drops is tried too); the rest are the bytes, in order. Each
// time the shell has taken every key and yields, the next burst arrives
// and the decoder runs until it has taken every byte and yields.
//
// The built-in commands and the program loader are doubles that check the
// words they are given and print a line, so that the console scrolls.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "boot/memory_map.h"
#include "console/console.h"
#include "console/console_internal.h"
#include "console/format.h"
#include "drivers/keyboard.h"
#include "drivers/keyboard_internal.h"
#include "hal/kbc8042.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"
#include "tests/host/sim/sim_machine.h"
#include "tests/fuzz/fuzz_check.h"

extern const char FUZZ_TARGET[] = "fuzz_keys";

namespace {

constexpr uint32_t LARGEST_BURST = 80;
constexpr uint8_t SENTINEL = 0xA5;
constexpr uint32_t GUARD_BYTES = 4096;

// The bands on either side of what the console may write.
constexpr uint32_t GUARDS[] = {
    HAL_TEXT_BUFFER_ADDRESS - GUARD_BYTES,
    HAL_TEXT_BUFFER_END,
    HAL_CONSOLE_WORK_ADDRESS - GUARD_BYTES,
    HAL_CONSOLE_WORK_ADDRESS + HAL_CONSOLE_WORK_BYTES,
};

const uint8_t* bytes;
size_t byteCount;
size_t nextByte;
uint32_t burst;
bool inDecoder;

// The 8042 as the driver sees it: one byte waiting in its output buffer,
// or none; its input buffer is always free, and the keyboard acknowledges
// each byte sent to it at once.
uint8_t waitingByte;
bool byteWaiting;

struct ShellIdle {};
struct DecoderIdle {};

// A word the shell hands on lies inside its line, ends there, and is no
// longer than a line may be.
void CheckWord(const char* word)
{
    if (word == nullptr)
        return;
    Check(word >= MshpLineBuffer && word < MshpLineBuffer + MSH_LINE_BYTES, "a word outside the line buffer");
    const void* end = std::memchr(word, '\0', MshpLineBuffer + MSH_LINE_BYTES - word);
    Check(end != nullptr, "a word without its terminator inside the line buffer");
}

uint32_t Command(const char* name, char* argument)
{
    CheckWord(argument);
    KrnPrintf("%s ran\r\n", name);
    return 1;
}

void CheckState()
{
    Check(MshpLineLength >= 0 && MshpLineLength <= static_cast<int32_t>(MSH_LINE_BYTES - 1),
          "the line's length out of its buffer");
    // The cursor words themselves, all 16 bits of each. The cursor may wait
    // just below the last row until the next character scrolls.
    const uint16_t column = KrnpCursorColumn;
    const uint16_t row = KrnpCursorRow;
    Check(column < KRN_SCREEN_COLUMNS && (row < KRN_SCREEN_ROWS || (row == KRN_SCREEN_ROWS && column == 0)),
          "the cursor off the screen");
    Check(KbdState.scanCodes.count <= sizeof KbdState.scanCodes.items / sizeof KbdState.scanCodes.items[0] &&
              KbdState.keyEvents.count <= sizeof KbdState.keyEvents.items / sizeof KbdState.keyEvents.items[0],
          "a queue past its slots");
}

// The guard bands, checked once an input has run: a stray write stays.
void CheckGuards()
{
    static uint8_t sentinels[GUARD_BYTES];
    if (sentinels[0] != SENTINEL)
        std::memset(sentinels, SENTINEL, sizeof sentinels);
    for (uint32_t guard : GUARDS) {
        if (std::memcmp(sim::Memory() + guard, sentinels, GUARD_BYTES) != 0)
            Fail("a write outside the text buffer or the console's work copy");
    }
}

// The next burst of bytes on IRQ 1, then the decoder until it waits again.
void Deliver()
{
    for (uint32_t i = 0; i < burst && nextByte < byteCount; i++) {
        waitingByte = bytes[nextByte++];
        byteWaiting = true;
        KbdpHandleInterrupt();
        // A byte the routine did not take is overwritten by the next, as
        // the controller's one-byte buffer would be.
    }
    inDecoder = true;
    try {
        KbdpDecoderThread(0);
    } catch (const DecoderIdle&) {
    }
    inDecoder = false;
}

} // namespace

// The shell's neighbours, as doubles.
uint32_t FsInitializeModule() { return 1; }
uint32_t MshpCmdHelp(char* argument) { return Command("help", argument); }
uint32_t MshpCmdCls(char* argument)
{
    CheckWord(argument);
    KrnClearScreen();
    return 1;
}
uint32_t MshpCmdVer(char* argument) { return Command("ver", argument); }
uint32_t MshpCmdDir(char* argument) { return Command("dir", argument); }
uint32_t MshpCmdType(char* argument) { return Command("type", argument); }
uint32_t MshpCmdToggle(char* argument) { return Command("toggle", argument); }
uint32_t MshpCmdView(char* argument) { return Command("view", argument); }
uint32_t MshpExecuteProgram(char* word, char* argument)
{
    CheckWord(word);
    return Command("program", argument);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    sim::Reset();
    for (uint32_t guard : GUARDS)
        std::memset(sim::Memory() + guard, SENTINEL, GUARD_BYTES);
    sim::SetPortReader([](uint16_t port) -> uint8_t {
        if (port == KBC_DATA_PORT) {
            byteWaiting = false;
            return waitingByte;
        }
        return port == KBC_STATUS_PORT && byteWaiting ? KBC_OUTPUT_FULL : 0x00;
    });
    sim::SetPortWriter([](uint16_t port, uint8_t) {
        if (port == KBC_DATA_PORT) {
            waitingByte = KBD_ACKNOWLEDGE;
            byteWaiting = true;
        }
    });
    // The threads wait by yielding: the shell's wait brings the next
    // burst, the decoder's ends its run.
    sim::SetYieldHook([] {
        if (inDecoder)
            throw DecoderIdle{};
        CheckState();
        if (nextByte >= byteCount)
            throw ShellIdle{};
        Deliver();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    burst = 1 + data[0] % LARGEST_BURST;
    bytes = data + 1;
    byteCount = size - 1;
    nextByte = 0;
    byteWaiting = false;

    // The driver and the shell as start-up leaves them.
    std::memset(&KbdState, 0, sizeof KbdState);
    KbdState.locks = KBD_NUM_LOCK;
    std::memset(MshpLineBuffer, 0, sizeof MshpLineBuffer);
    MshpLineLength = 0;
    KrnClearScreen();
    sim::PortLog().clear();

    try {
        MshpRunShell(0);
    } catch (const ShellIdle&) {
    }
    CheckState();
    CheckGuards();
    return 0;
}
