// The keyboard driver: the key map, the decoder thread fed through the
// scan-code queue, the LEDs against a fake 8042 and a keyboard that
// answers, the interrupt routine, the two queues, the polling interface
// and the start of the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "drivers/keyboard.h"
#include "drivers/keyboard_internal.h"
#include "tests/host/task_test.h"
#include "ps/task_globals.h"

namespace {

constexpr uint16_t DATA_PORT = 0x60;
constexpr uint16_t STATUS_PORT = 0x64;
constexpr uint8_t OUTPUT_FULL = 0x01;
constexpr uint8_t INPUT_FULL = 0x02;
constexpr uint8_t AUX_OUTPUT = 0x20;
constexpr uint8_t ACK = 0xFA;
constexpr uint8_t RESEND = 0xFE;
// The bound of one wait for the controller, or for the keyboard's answer
// at start-up, in status reads.
constexpr uint32_t POLL_LIMIT = 100000;
// How many status reads the fake controller takes to pass a byte on.
constexpr uint32_t BUSY_POLLS = 2;
// How many status reads after a byte was written its answer comes in.
constexpr uint32_t ANSWER_POLLS = 3;
// Ticks after which the decoder has long finished with its codes: each wait
// for an answer ends within 6.
constexpr uint32_t SETTLED_TICK = 50;

using Bytes = std::vector<uint8_t>;

Bytes Concat(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class KeyboardTest : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        // The fake 8042: port 0x60 answers with dataByte, which waits in the
        // output buffer while waiting is set, until it is read (a byte of
        // the mouse port while mouseByte is set); after each byte written
        // there the input buffer stays full for BUSY_POLLS status reads, and
        // for good once bytesAccepted bytes have been taken. Behind it the
        // keyboard answers each byte (see answers), the answer coming in
        // answerDelay status reads later, or at the answerTicks-th tick.
        sim::SetPortReader([this](uint16_t port) -> uint8_t {
            if (port == DATA_PORT) {
                // With interrupts on, a byte waits only while its interrupt
                // is pending: reading it outside the interrupt routine
                // withdraws the request (a spurious IRQ 7 on a real 8259).
                withdrawnRequests += waiting && sim::InterruptsEnabled() && !inInterrupt;
                waiting = false;
                mouseByte = false;
                return dataByte;
            }
            if (port != STATUS_PORT)
                return 0xFF;
            if (!inInterrupt)
                Step();
            const uint8_t output = waiting ? OUTPUT_FULL | (mouseByte ? AUX_OUTPUT : 0) : 0x00;
            if (bytesTaken >= bytesAccepted)
                return output | INPUT_FULL;
            if (busyPolls > 0) {
                busyPolls--;
                return output | INPUT_FULL;
            }
            return output;
        });
        sim::SetPortWriter([this](uint16_t port, uint8_t) {
            if (port != DATA_PORT)
                return;
            // A keyboard takes the next byte only after its answer to the
            // last (QEMU's drops an answer nobody read).
            bytesBeforeAnswer += AnswerUnread();
            bytesTaken++;
            busyPolls = BUSY_POLLS;
            answerPollsLeft = answerDelay;
            answerTicksLeft = answerTicks;
            if (silent)
                return;
            const Bytes answer = answers.empty() ? Bytes{ACK} : answers.front();
            if (!answers.empty())
                answers.pop_front();
            sending.insert(sending.end(), answer.begin(), answer.end());
        });
        sim::SetYieldHook([this] { PassTick(); });
        ResetState();
    }

    void TearDown() override
    {
        EXPECT_EQ(withdrawnRequests, 0u) << "port 0x60 read behind IRQ 1's back";
        EXPECT_EQ(bytesBeforeAnswer, 0u) << "a byte sent before the keyboard's answer to the last was read";
        TaskTest::TearDown();
    }

    // One status read's time: the keyboard's next byte comes in once its
    // time has come and the output buffer is free; with interrupts on, its
    // interrupt comes at once.
    void Step()
    {
        if (answerPollsLeft > 0)
            answerPollsLeft--;
        if (!waiting && answerPollsLeft == 0 && answerTicksLeft == 0 && !sending.empty()) {
            dataByte = sending.front();
            sending.pop_front();
            waiting = true;
        }
        if (waiting && sim::InterruptsEnabled() && !inInterrupt) {
            inInterrupt = true;
            KbdpHandleInterrupt();
            inInterrupt = false;
        }
    }

    // A yield: the other threads run to the next tick, 20 ms in which the
    // controller and the keyboard finish what they were doing, and with
    // interrupts on IRQ 1 takes each byte as it comes.
    void PassTick()
    {
        tickCount++;
        if (answerTicksLeft > 0)
            answerTicksLeft--;
        busyPolls = 0;
        answerPollsLeft = 0;
        do
            Step();
        while (!waiting && !sending.empty() && answerTicksLeft == 0);
    }

    bool AnswerUnread() const
    {
        const auto isAnswer = [](uint8_t byte) { return byte == ACK || byte == RESEND; };
        return (waiting && isAnswer(dataByte)) || std::any_of(sending.begin(), sending.end(), isAnswer);
    }

    // The state as start-up leaves it: queues empty, no Shift, Num Lock on.
    static void ResetState()
    {
        std::memset(&KbdState, 0, sizeof KbdState);
        KbdState.locks = KBD_NUM_LOCK;
    }

    // Runs the decoder thread over the codes until it finds the scan-code
    // queue empty and yields.
    void RunDecoder(const Bytes& codes)
    {
        for (uint8_t code : codes)
            ASSERT_EQ(KbdpPushScanCode(&KbdState.scanCodes, code), 1u);
        sim::SetYieldHook([] { throw StopRunning{}; });
        EXPECT_THROW(KbdpDecoderThread(0), StopRunning);
        sim::SetYieldHook([this] { PassTick(); });
        EXPECT_EQ(KbdState.scanCodes.count, 0) << "yielded with scan codes waiting";
    }

    // The decoder thread as it runs in the system, with interrupts on: each
    // of its yields lets a tick pass, until SETTLED_TICK.
    void RunDecoderWithInterrupts(const Bytes& codes)
    {
        for (uint8_t code : codes)
            ASSERT_EQ(KbdpPushScanCode(&KbdState.scanCodes, code), 1u);
        sim::SetInterruptsEnabled(true);
        sim::SetYieldHook([this] {
            if (tickCount >= SETTLED_TICK)
                throw StopRunning{};
            PassTick();
        });
        EXPECT_THROW(KbdpDecoderThread(0), StopRunning);
        sim::SetYieldHook([this] { PassTick(); });
        sim::SetInterruptsEnabled(false);
        EXPECT_EQ(KbdState.scanCodes.count, 0) << "scan codes left";
    }

    // The characters of the waiting events, oldest first, taken out.
    static Bytes TakeCharacters()
    {
        Bytes characters;
        KeyEvent event;
        while (KbdReadKey(&event) == 1) {
            EXPECT_EQ(event.kind, KBD_EVENT_CHARACTER);
            characters.push_back(event.character);
        }
        return characters;
    }

    Bytes Decode(const Bytes& codes)
    {
        RunDecoder(codes);
        return TakeCharacters();
    }

    // The waiting events as the programs' reader gives them, each as kind
    // x 256 + character, oldest first, taken out.
    static std::vector<uint16_t> TakeProgramKeys()
    {
        std::vector<uint16_t> keys;
        KeyEvent event;
        while (KbdReadProgramKey(&event) == 1)
            keys.push_back(static_cast<uint16_t>(event.kind << 8 | event.character));
        return keys;
    }

    // The bytes written to the keyboard, in order; nothing else is written.
    static Bytes KeyboardBytes()
    {
        Bytes bytes;
        for (const sim::PortAccess& access : sim::PortLog()) {
            if (!access.write)
                continue;
            EXPECT_EQ(access.port, DATA_PORT);
            bytes.push_back(access.value);
        }
        return bytes;
    }

    // Status reads after the last write or data read (or from the start).
    static uint32_t StatusPollsAtTheEnd()
    {
        uint32_t polls = 0;
        for (const sim::PortAccess& access : sim::PortLog()) {
            if (access.write || access.port != STATUS_PORT)
                polls = 0;
            else
                polls++;
        }
        return polls;
    }

    // The interrupt of a byte arriving in the output buffer.
    void Deliver(uint8_t byte)
    {
        dataByte = byte;
        waiting = true;
        KbdpHandleInterrupt();
    }

    uint8_t dataByte = 0;
    bool waiting = false;
    bool mouseByte = false;
    bool inInterrupt = false;
    uint32_t bytesAccepted = UINT32_MAX;
    uint32_t bytesTaken = 0;
    uint32_t busyPolls = 0;
    // What the keyboard sends back for each byte written to it, in order;
    // past the end, an acknowledge. A silent keyboard answers nothing.
    std::deque<Bytes> answers;
    bool silent = false;
    uint32_t answerDelay = ANSWER_POLLS;
    uint32_t answerTicks = 0;
    // What the keyboard has still to send, and when it may.
    std::deque<uint8_t> sending;
    uint32_t answerPollsLeft = 0;
    uint32_t answerTicksLeft = 0;
    // What a real machine would punish.
    uint32_t withdrawnRequests = 0;
    uint32_t bytesBeforeAnswer = 0;
};

// The key presses that select each table, from the start-up state.
const Bytes SELECT_TABLE[4] = {
    {},           // plain
    {0x3A},       // Caps Lock
    {0x2A},       // Shift
    {0x3A, 0x2A}, // Shift with Caps Lock
};

} // namespace

// --- The key map as data ---

TEST(KeyMapTest, HoldsExactlyTheListedEntries)
{
    uint8_t expected[5][128] = {};
    // Tables 0 and 2, as the keys are listed; every other entry 0.
    const struct {
        uint8_t first;
        const char* plain;
        const char* shifted;
    } runs[] = {
        {0x02, "1234567890-=", "!@#$%^&*()_+"},
        {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
        {0x1E, "asdfghjkl;'`", "ASDFGHJKL:'~"},
        {0x2C, "zxcvbnm,./", "ZXCVBNM<>?"},
    };
    for (const auto& run : runs) {
        for (size_t i = 0; run.plain[i] != 0; i++) {
            expected[0][run.first + i] = run.plain[i];
            expected[2][run.first + i] = run.shifted[i];
        }
    }
    const struct {
        uint8_t code;
        uint8_t plain;
        uint8_t shifted;
    } keys[] = {
        {0x01, 0x1B, 0x1B}, {0x0E, 0x08, 0x7E}, {0x0F, 0x09, 0x7E}, {0x1C, 0x0D, 0x7E},
        {0x2B, 0x5C, 0x7C}, {0x37, 0x2A, 0x2A}, {0x39, 0x20, 0x01}, {0x3B, 0x03, 0x01},
        {0x3C, 0x03, 0x01}, {0x3D, 0x03, 0x01}, {0x3E, 0x03, 0x01}, {0x3F, 0x08, 0x01},
        {0x40, 0x03, 0x01}, {0x41, 0x03, 0x01}, {0x42, 0x03, 0x01}, {0x43, 0x03, 0x01},
        {0x44, 0x03, 0x01}, {0x4A, 0x2D, 0x2D}, {0x4E, 0x2B, 0x2B}, {0x52, 0x00, 0x01},
        {0x53, 0x7F, 0x7F}, {0x56, 0x5C, 0x00}, {0x57, 0x03, 0x01}, {0x58, 0x03, 0x01},
        {0x60, 0x0D, 0x0D}, {0x62, 0x2F, 0x2F}, {0x6F, 0x7F, 0x7F}, {0x7A, 0x2F, 0x2F},
    };
    for (const auto& key : keys) {
        expected[0][key.code] = key.plain;
        expected[2][key.code] = key.shifted;
    }
    // Tables 1 and 3 differ only in the case of the 26 letters.
    for (int code = 0; code < 128; code++) {
        const uint8_t plain = expected[0][code];
        const uint8_t shifted = expected[2][code];
        expected[1][code] = plain >= 'a' && plain <= 'z' ? plain - 'a' + 'A' : plain;
        expected[3][code] = shifted >= 'A' && shifted <= 'Z' ? shifted - 'A' + 'a' : shifted;
        // Control codes: a letter's place in the alphabet.
        if (plain >= 'a' && plain <= 'z')
            expected[4][code] = plain - 'a' + 1;
    }
    for (uint8_t code : {0x0E, 0x0F})
        expected[4][code] = 0x7F;
    expected[4][0x1C] = 0x0A;
    for (uint8_t code : {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x1A, 0x1B, 0x3B, 0x3C, 0x3D,
                         0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58, 0x52, 0x62, 0x72})
        expected[4][code] = 0x02;

    for (int table = 0; table < 5; table++) {
        for (int code = 0; code < 128; code++)
            EXPECT_EQ(KbdKeyMap[table][code], expected[table][code]) << "table " << table << ", make code 0x"
                                                                     << std::hex << code;
    }
    EXPECT_EQ(sizeof KbdKeyMap, 640u);
}

// --- The decoder ---

TEST_F(KeyboardTest, EveryKeyGivesItsCharacterInEachOfTheFourTables)
{
    const struct {
        uint8_t code;
        const char* key;
        uint8_t character[4]; // plain, Caps Lock, Shift, Shift with Caps Lock
    } cases[] = {
        {0x1E, "A", {'a', 'A', 'A', 'a'}},
        {0x10, "Q", {'q', 'Q', 'Q', 'q'}},
        {0x2C, "Z", {'z', 'Z', 'Z', 'z'}},
        {0x32, "M", {'m', 'M', 'M', 'm'}},
        {0x02, "1", {'1', '1', '!', '!'}},
        {0x0B, "0", {'0', '0', ')', ')'}},
        {0x0C, "minus", {'-', '-', '_', '_'}},
        {0x0D, "equals", {'=', '=', '+', '+'}},
        {0x1A, "left bracket", {'[', '[', '{', '{'}},
        {0x27, "semicolon", {';', ';', ':', ':'}},
        {0x28, "apostrophe", {0x27, 0x27, 0x27, 0x27}}, // Shift keeps the apostrophe
        {0x29, "grave accent", {'`', '`', '~', '~'}},
        {0x2B, "backslash", {'\\', '\\', '|', '|'}},
        {0x33, "comma", {',', ',', '<', '<'}},
        {0x35, "slash", {'/', '/', '?', '?'}},
        {0x56, "102nd key", {'\\', '\\', 0x00, 0x00}},
        {0x01, "Esc", {0x1B, 0x1B, 0x1B, 0x1B}},
        {0x39, "Space", {0x20, 0x20, 0x01, 0x01}},     // Shift+Space 0x01
        {0x1C, "Enter", {0x0D, 0x0D, 0x7E, 0x7E}},     // Shift+Enter a tilde
        {0x0F, "Tab", {0x09, 0x09, 0x7E, 0x7E}},       // likewise Tab
        {0x0E, "Backspace", {0x08, 0x08, 0x7E, 0x7E}}, // and Backspace
        {0x3B, "F1", {0x03, 0x03, 0x01, 0x01}},
        {0x3F, "F5", {0x08, 0x08, 0x01, 0x01}}, // F5 is Backspace's code
        {0x44, "F10", {0x03, 0x03, 0x01, 0x01}},
        {0x57, "F11", {0x03, 0x03, 0x01, 0x01}},
        {0x58, "F12", {0x03, 0x03, 0x01, 0x01}},
        {0x47, "keypad 7", {0x00, 0x00, 0x00, 0x00}},
        {0x4C, "keypad 5", {0x00, 0x00, 0x00, 0x00}},
        {0x52, "keypad 0", {0x00, 0x00, 0x01, 0x01}},
        {0x53, "keypad point", {0x7F, 0x7F, 0x7F, 0x7F}},
        {0x37, "keypad asterisk", {'*', '*', '*', '*'}},
        {0x4A, "keypad minus", {'-', '-', '-', '-'}},
        {0x4E, "keypad plus", {'+', '+', '+', '+'}},
        {0x54, "SysRq", {0x00, 0x00, 0x00, 0x00}},
        {0x60, "code 0x60", {0x0D, 0x0D, 0x0D, 0x0D}},
        {0x7A, "code 0x7A", {'/', '/', '/', '/'}},
        {0x7F, "code 0x7F", {0x00, 0x00, 0x00, 0x00}},
    };
    for (int table = 0; table < 4; table++) {
        for (const auto& c : cases) {
            ResetState();
            EXPECT_EQ(Decode(Concat(SELECT_TABLE[table], {c.code})), Bytes{c.character[table]})
                << c.key << " in table " << table;
        }
    }
}

TEST_F(KeyboardTest, KeypadDigitsGiveZeroWhateverNumLock)
{
    const Bytes digits = {0x47, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50, 0x51, 0x52};
    for (const Bytes& numLock : {Bytes{}, Bytes{0x45}}) {
        ResetState();
        EXPECT_EQ(Decode(Concat(numLock, digits)), Bytes(digits.size(), 0x00));
        EXPECT_EQ(KbdState.locks, numLock.empty() ? KBD_NUM_LOCK : 0);
    }
}

TEST_F(KeyboardTest, ShiftCtrlAltAndPrefixes)
{
    const struct {
        const char* what;
        Bytes codes;
        Bytes characters;
    } cases[] = {
        {"releasing either Shift key releases both", {0x2A, 0x36, 0xB6, 0x1E}, {'a'}},
        {"left Shift held, then released", {0x2A, 0x1E, 0xAA, 0x1E}, {'A', 'a'}},
        {"right Shift held, then released", {0x36, 0x1E, 0xB6, 0x1E}, {'A', 'a'}},
        {"a repeated Shift make code", {0x2A, 0x2A, 0x1E}, {'A'}},
        {"Ctrl gives nothing and selects no table", {0x1D, 0x1E, 0x9D}, {'a'}},
        {"Alt gives nothing and selects no table", {0x38, 0x1E, 0xB8}, {'a'}},
        {"Ctrl leaves Shift held", {0x2A, 0x1D, 0x1E, 0x9D, 0x1E}, {'A', 'A'}},
        {"break codes of keys give nothing", {0x1E, 0x9E, 0x9C, 0x81, 0xB9}, {'a'}},
        {"a held key repeats", {0x1E, 0x1E, 0x1E, 0x9E}, {'a', 'a', 'a'}},
        {"keypad Enter: E0 1C, E0 9C", {0xE0, 0x1C, 0xE0, 0x9C}, {0x0D}},
        {"keypad slash: E0 35", {0xE0, 0x35}, {'/'}},
        {"cursor up as keypad 8: E0 48", {0xE0, 0x48, 0xE0, 0xC8}, {0x00}},
        {"right Ctrl: E0 1D", {0xE0, 0x1D, 0x1E, 0xE0, 0x9D}, {'a'}},
        {"resend 0xFE is ignored", {0xFE, 0x1E}, {'a'}},
    };
    for (const auto& c : cases) {
        ResetState();
        EXPECT_EQ(Decode(c.codes), c.characters) << c.what;
        EXPECT_EQ(KbdState.locks, KBD_NUM_LOCK) << c.what;
        EXPECT_TRUE(KeyboardBytes().empty()) << c.what;
    }
}

// A program's view of one event: kind 0 and a character, or a key without
// a character by its make code, with the character the key map gives.
constexpr uint16_t Character(uint8_t character) { return character; }
constexpr uint16_t NoCharacter(uint8_t code, uint8_t character) { return static_cast<uint16_t>(code << 8 | character); }

TEST_F(KeyboardTest, KeysWithoutACharacterAsTheShellAndAProgramReadThem)
{
    // The grey cursor block (E0 and the keypad's code), as QEMU sends it:
    // Insert, Delete, Home, End, Page Up, Page Down, Up, Down, Left, Right.
    const Bytes cursorBlock = {0xE0, 0x52, 0xE0, 0x53, 0xE0, 0x47, 0xE0, 0x4F, 0xE0, 0x49,
                               0xE0, 0x51, 0xE0, 0x48, 0xE0, 0x50, 0xE0, 0x4B, 0xE0, 0x4D};
    const std::vector<uint16_t> cursorKeys = {
        NoCharacter(0x52, 0x00), NoCharacter(0x53, 0x7F), NoCharacter(0x47, 0x00), NoCharacter(0x4F, 0x00),
        NoCharacter(0x49, 0x00), NoCharacter(0x51, 0x00), NoCharacter(0x48, 0x00), NoCharacter(0x50, 0x00),
        NoCharacter(0x4B, 0x00), NoCharacter(0x4D, 0x00)};
    const Bytes cursorCharacters = {0x00, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The keypad's keys from 7 to the point, minus and plus among them.
    const Bytes keypad = {0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53};
    const Bytes keypadCharacters = {0x00, 0x00, 0x00, '-', 0x00, 0x00, 0x00, '+', 0x00, 0x00, 0x00, 0x00, 0x7F};
    const struct {
        const char* what;
        bool numLock;
        Bytes codes;
        Bytes shell;                  // what KbdReadKey gives, all of kind 0
        std::vector<uint16_t> program; // what KbdReadProgramKey gives
        uint32_t shift;               // the Shift flag afterwards
    } cases[] = {
        {"the cursor block with Num Lock", true, cursorBlock, cursorCharacters, cursorKeys, 0},
        {"the cursor block without Num Lock", false, cursorBlock, cursorCharacters, cursorKeys, 0},
        {"the keypad with Num Lock: digits", true, keypad, keypadCharacters,
         {Character(0x00), Character(0x00), Character(0x00), Character('-'), Character(0x00), Character(0x00),
          Character(0x00), Character('+'), Character(0x00), Character(0x00), Character(0x00), Character(0x00),
          Character(0x7F)}, 0},
        {"the keypad without Num Lock: cursor keys but minus, 5 and plus", false, keypad, keypadCharacters,
         {NoCharacter(0x47, 0x00), NoCharacter(0x48, 0x00), NoCharacter(0x49, 0x00), Character('-'),
          NoCharacter(0x4B, 0x00), Character(0x00), NoCharacter(0x4D, 0x00), Character('+'),
          NoCharacter(0x4F, 0x00), NoCharacter(0x50, 0x00), NoCharacter(0x51, 0x00), NoCharacter(0x52, 0x00),
          NoCharacter(0x53, 0x7F)}, 0},
        {"Shift leaves the keypad digits with Num Lock", true, {0x2A, 0x52, 0x48, 0xAA}, {0x01, 0x00},
         {Character(0x01), Character(0x00)}, 0},
        {"F1 to F10, F5 Backspace for the shell", true, {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44},
         {0x03, 0x03, 0x03, 0x03, 0x08, 0x03, 0x03, 0x03, 0x03, 0x03},
         {NoCharacter(0x3B, 0x03), NoCharacter(0x3C, 0x03), NoCharacter(0x3D, 0x03), NoCharacter(0x3E, 0x03),
          NoCharacter(0x3F, 0x08), NoCharacter(0x40, 0x03), NoCharacter(0x41, 0x03), NoCharacter(0x42, 0x03),
          NoCharacter(0x43, 0x03), NoCharacter(0x44, 0x03)}, 0},
        {"F1, F5 and F10 with Shift", false, {0x36, 0x3B, 0x3F, 0x44}, {0x01, 0x01, 0x01},
         {NoCharacter(0x3B, 0x01), NoCharacter(0x3F, 0x01), NoCharacter(0x44, 0x01)}, 1},
        {"F11 and F12 stay characters", true, {0x57, 0x58}, {0x03, 0x03}, {Character(0x03), Character(0x03)}, 0},
        {"keypad Enter, keypad slash, keypad 5 without Num Lock", false, {0xE0, 0x1C, 0xE0, 0x35, 0x4C},
         {0x0D, '/', 0x00}, {Character(0x0D), Character('/'), Character(0x00)}, 0},
        {"a prefix holds for the next byte only", true, {0xE0, 0x48, 0x48, 0xE0, 0xC8, 0x50, 0xE0, 0x1E, 0x52},
         {0x00, 0x00, 0x00, 'a', 0x00},
         {NoCharacter(0x48, 0x00), Character(0x00), Character(0x00), Character('a'), Character(0x00)}, 0},
        {"break codes of prefixed keys give nothing", false, {0xE0, 0xC8, 0xE0, 0xD0, 0xE0, 0x9C, 0xE0, 0xB5}, {},
         {}, 0},
        // A keyboard with Num Lock on presses a fake left Shift around a
        // cursor key; the shell sees the key in the Shift table, as ever.
        {"fake Shift around Up with Num Lock", true, {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA, 0x1E},
         {0x00, 'a'}, {NoCharacter(0x48, 0x00), Character('a')}, 0},
        {"fake Shift around Insert with Num Lock", true, {0xE0, 0x2A, 0xE0, 0x52, 0xE0, 0xD2, 0xE0, 0xAA, 0x1E},
         {0x01, 'a'}, {NoCharacter(0x52, 0x01), Character('a')}, 0},
        {"a held Up repeats inside its fake Shift", true,
         {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0x48, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA},
         {0x00, 0x00, 0x00}, {NoCharacter(0x48, 0x00), NoCharacter(0x48, 0x00), NoCharacter(0x48, 0x00)}, 0},
        // With Shift held it releases the Shift for the key and presses it
        // again after: the letters after it are still upper case.
        {"left Shift held: a fake release around Left", false,
         {0x2A, 0xE0, 0xAA, 0xE0, 0x4B, 0xE0, 0xCB, 0xE0, 0x2A, 0x1E, 0xAA, 0x1E}, {0x00, 'A', 'a'},
         {NoCharacter(0x4B, 0x00), Character('A'), Character('a')}, 0},
        {"right Shift held: a fake release around Insert", false,
         {0x36, 0xE0, 0xB6, 0xE0, 0x52, 0xE0, 0xD2, 0xE0, 0x36, 0x1E}, {0x00, 'A'},
         {NoCharacter(0x52, 0x00), Character('A')}, 1},
        {"both Shifts held: two fake releases around Delete", false,
         {0x2A, 0x36, 0xE0, 0xAA, 0xE0, 0xB6, 0xE0, 0x53, 0xE0, 0xD3, 0xE0, 0x36, 0xE0, 0x2A, 0x1E, 0xB6, 0xAA},
         {0x7F, 'A'}, {NoCharacter(0x53, 0x7F), Character('A')}, 0},
        {"Shift held with Num Lock: no fake Shift", true, {0x2A, 0xE0, 0x50, 0xE0, 0xD0, 0xAA, 0x1E}, {0x00, 'a'},
         {NoCharacter(0x50, 0x00), Character('a')}, 0},
        {"Shift held: a fake release around keypad slash", true,
         {0x2A, 0xE0, 0xAA, 0xE0, 0x35, 0xE0, 0xB5, 0xE0, 0x2A, 0x35, 0xAA}, {'/', '?'},
         {Character('/'), Character('?')}, 0},
        {"Print Screen: a fake Shift around the keypad asterisk", true,
         {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}, {'*'}, {Character('*')}, 0},
    };
    for (const auto& c : cases) {
        const uint8_t locks = c.numLock ? KBD_NUM_LOCK : 0;
        ResetState();
        KbdState.locks = locks;
        EXPECT_EQ(Decode(c.codes), c.shell) << c.what;
        EXPECT_EQ(KbdState.shift, c.shift) << c.what;
        ResetState();
        KbdState.locks = locks;
        RunDecoder(c.codes);
        EXPECT_EQ(TakeProgramKeys(), c.program) << c.what;
        EXPECT_EQ(KbdState.shift, c.shift) << c.what;
        EXPECT_EQ(KbdState.locks, locks) << c.what;
        EXPECT_TRUE(KeyboardBytes().empty()) << c.what;
    }
}

TEST_F(KeyboardTest, APrefixHoldsWhileTheDecoderWaitsForTheNextByte)
{
    KbdState.locks = 0;
    RunDecoder({0xE0});
    EXPECT_EQ(KbdState.keyEvents.count, 0);
    RunDecoder({0x48, 0xE0});
    RunDecoder({0xC8, 0x48});
    EXPECT_EQ(TakeProgramKeys(), (std::vector<uint16_t>{NoCharacter(0x48, 0x00), NoCharacter(0x48, 0x00)}));
    KbdState.locks = KBD_NUM_LOCK;
    RunDecoder({0xE0});
    RunDecoder({0x50, 0x50});
    EXPECT_EQ(TakeProgramKeys(), (std::vector<uint16_t>{NoCharacter(0x50, 0x00), Character(0x00)}));
}

TEST_F(KeyboardTest, ShiftFlagFollowsTheShiftKeys)
{
    const struct {
        Bytes codes;
        uint32_t shift;
    } cases[] = {
        {{0x2A}, 1},
        {{0x36}, 1},
        {{0x2A, 0xAA}, 0},
        {{0x36, 0xB6}, 0},
        {{0x2A, 0xB6}, 0},
        {{0x2A, 0x9D, 0xB8, 0xE0, 0xFE}, 1},
    };
    for (const auto& c : cases) {
        ResetState();
        RunDecoder(c.codes);
        EXPECT_EQ(KbdState.shift, c.shift);
    }
}

// --- Lock keys and LEDs ---

TEST_F(KeyboardTest, LockKeysToggleTheirBitAndSendItToTheLeds)
{
    const struct {
        const char* what;
        Bytes codes;
        uint8_t locks;
        Bytes ledBytes;
    } cases[] = {
        {"Caps Lock", {0x3A}, 0x06, {0xED, 0x06}},
        {"Num Lock", {0x45}, 0x00, {0xED, 0x00}},
        {"Scroll Lock", {0x46}, 0x03, {0xED, 0x03}},
        {"a repeated make code toggles again", {0x3A, 0x3A}, 0x02, {0xED, 0x06, 0xED, 0x02}},
        {"a release changes nothing", {0x3A, 0xBA, 0xC5, 0xC6}, 0x06, {0xED, 0x06}},
        {"all three", {0x46, 0x3A, 0x45}, 0x05, {0xED, 0x03, 0xED, 0x07, 0xED, 0x05}},
    };
    for (const auto& c : cases) {
        ResetState();
        sim::PortLog().clear();
        EXPECT_EQ(Decode(c.codes), Bytes{}) << c.what;
        EXPECT_EQ(KbdState.locks, c.locks) << c.what;
        EXPECT_EQ(KeyboardBytes(), c.ledBytes) << c.what;
        EXPECT_EQ(KbdState.shift, 0u) << c.what;
    }
}

TEST_F(KeyboardTest, EachLedByteWaitsForTheInputBuffer)
{
    busyPolls = 1; // the controller still holds a byte of its own
    KbdState.locks = KBD_CAPS_LOCK | KBD_NUM_LOCK;
    EXPECT_EQ(KbdpUpdateLeds(), 0u);
    // Before each byte, one more status read: nothing waits to be taken out.
    // After it, the keyboard's acknowledge is awaited and read.
    const std::vector<sim::PortAccess> expected = {
        {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x00, false}, {STATUS_PORT, 0x00, false}, {DATA_PORT, 0xED, true},
        {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x01, false}, {DATA_PORT, ACK, false},
        {STATUS_PORT, 0x00, false}, {STATUS_PORT, 0x00, false}, {DATA_PORT, 0x06, true},
        {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x01, false}, {DATA_PORT, ACK, false},
    };
    EXPECT_EQ(sim::PortLog(), expected);
}

TEST_F(KeyboardTest, AKeyWaitingWhileStartUpSetsTheLedsIsTakenOutAndQueuedFirst)
{
    // A key arrives in the output buffer before the LED command, with
    // interrupts off: the controller would put the acknowledgement in its
    // place.
    const struct {
        uint8_t waitingByte;
        bool queued;
    } cases[] = {{0x1E, true}, {0x9E, true}, {0xFA, false}, {0x00, false}};
    for (const auto& c : cases) {
        ResetState();
        sim::PortLog().clear();
        busyPolls = 0;
        dataByte = c.waitingByte;
        waiting = true;
        KbdState.locks = KBD_CAPS_LOCK | KBD_NUM_LOCK;
        EXPECT_EQ(KbdpUpdateLeds(), 0u);
        const std::vector<sim::PortAccess> expected = {
            {STATUS_PORT, 0x01, false}, {STATUS_PORT, 0x01, false}, {DATA_PORT, c.waitingByte, false},
            {DATA_PORT, 0xED, true},    {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x02, false},
            {STATUS_PORT, 0x01, false}, {DATA_PORT, ACK, false},    {STATUS_PORT, 0x00, false},
            {STATUS_PORT, 0x00, false}, {DATA_PORT, 0x06, true},    {STATUS_PORT, 0x02, false},
            {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x01, false}, {DATA_PORT, ACK, false},
        };
        EXPECT_EQ(sim::PortLog(), expected) << std::hex << int{c.waitingByte};
        EXPECT_EQ(KbdState.scanCodes.count, c.queued ? 1 : 0);
        if (c.queued) {
            EXPECT_EQ(KbdState.scanCodes.items[0], c.waitingByte);
        }
        // Its interrupt, still pending, finds the buffer empty: the key is
        // not queued twice.
        KbdpHandleInterrupt();
        EXPECT_EQ(KbdState.scanCodes.count, c.queued ? 1 : 0);
        EXPECT_FALSE(sim::InterruptsEnabled());
    }
}

TEST_F(KeyboardTest, WithInterruptsOnTheInterruptTakesAWaitingKeyBeforeTheLedCommand)
{
    // The decoder thread runs with interrupts on: the LED routine waits for
    // the interrupt routine to take the key (reading it itself would leave
    // the 8259 a withdrawn request, a spurious IRQ 7).
    sim::SetInterruptsEnabled(true);
    dataByte = 0x1E;
    waiting = true;
    KbdState.locks = KBD_CAPS_LOCK | KBD_NUM_LOCK;
    EXPECT_EQ(KbdpUpdateLeds(), 0u);
    EXPECT_EQ(KeyboardBytes(), (Bytes{0xED, 0x06}));
    EXPECT_EQ(KbdState.scanCodes.count, 1);
    EXPECT_EQ(KbdState.scanCodes.items[0], 0x1E);
    uint32_t dataReads = 0;
    for (const sim::PortAccess& access : sim::PortLog())
        dataReads += !access.write && access.port == DATA_PORT;
    // The key and the two acknowledges, each by the interrupt routine (the
    // fixture's TearDown checks that none was read behind its back).
    EXPECT_EQ(dataReads, 3u);
    sim::SetInterruptsEnabled(false);
}

TEST_F(KeyboardTest, CapsLockTypedAmongLettersLosesNoKey)
{
    // The decoder sets the LEDs for Caps Lock while the next key already
    // waits in the controller.
    ASSERT_EQ(KbdpPushScanCode(&KbdState.scanCodes, 0x3A), 1u);
    dataByte = 0x1E;
    waiting = true;
    EXPECT_EQ(Decode({0x30}), (Bytes{'B', 'A'}));
}

TEST_F(KeyboardTest, LedsGiveUpOnAControllerThatTakesNoByte)
{
    const struct {
        uint32_t accepted; // bytes the controller takes before it hangs
        Bytes sent;
    } cases[] = {
        {0, {}},
        {1, {0xED}},
    };
    for (const auto& c : cases) {
        sim::PortLog().clear();
        bytesTaken = 0;
        bytesAccepted = c.accepted;
        EXPECT_EQ(KbdpUpdateLeds(), 0u);
        EXPECT_EQ(KeyboardBytes(), c.sent);
        EXPECT_EQ(StatusPollsAtTheEnd(), POLL_LIMIT) << c.accepted;
        EXPECT_EQ(sim::YieldCount(), 0u);
    }
}

TEST_F(KeyboardTest, EachLedByteWaitsForItsAnswerAndIsSentAgainOnAResend)
{
    // At start-up, interrupts off: the driver polls for each answer.
    const struct {
        const char* what;
        std::deque<Bytes> answers;
        Bytes sent;
    } cases[] = {
        {"both acknowledged", {}, {0xED, 0x06}},
        {"the command asked for again", {{RESEND}}, {0xED, 0xED, 0x06}},
        {"the LED byte asked for again", {{ACK}, {RESEND}}, {0xED, 0x06, 0x06}},
        {"both asked for again", {{RESEND}, {ACK}, {RESEND}}, {0xED, 0xED, 0x06, 0x06}},
        {"the command asked for twice: given up", {{RESEND}, {RESEND}}, {0xED, 0xED}},
        {"the LED byte asked for twice: given up", {{ACK}, {RESEND}, {RESEND}}, {0xED, 0x06, 0x06}},
    };
    for (const auto& c : cases) {
        ResetState();
        sim::PortLog().clear();
        answers = c.answers;
        KbdState.locks = KBD_CAPS_LOCK | KBD_NUM_LOCK;
        EXPECT_EQ(KbdpUpdateLeds(), 0u) << c.what;
        EXPECT_EQ(KeyboardBytes(), c.sent) << c.what;
        EXPECT_TRUE(sending.empty() && !waiting) << c.what << ": every answer read";
        EXPECT_EQ(KbdState.scanCodes.count, 0) << c.what << ": answers are no scan codes";
        EXPECT_EQ(sim::YieldCount(), 0u) << c.what;
    }
}

TEST_F(KeyboardTest, AtStartUpTheAnswerIsAwaitedAboutAHundredMilliseconds)
{
    // A PS/2 keyboard answers within about 20 ms; each status read is about
    // a microsecond.
    const struct {
        uint32_t delay; // status reads after the byte
        Bytes sent;
    } cases[] = {{20000, {0xED, 0x02}}, {POLL_LIMIT, {0xED, 0x02}}, {POLL_LIMIT + 1, {0xED}}};
    for (const auto& c : cases) {
        sim::PortLog().clear();
        sending.clear();
        waiting = false;
        answerDelay = c.delay;
        EXPECT_EQ(KbdpUpdateLeds(), 0u);
        EXPECT_EQ(KeyboardBytes(), c.sent) << c.delay;
    }
}

TEST_F(KeyboardTest, LedsGiveUpOnAKeyboardThatNeverAnswers)
{
    silent = true;
    EXPECT_EQ(KbdpUpdateLeds(), 0u);
    EXPECT_EQ(KeyboardBytes(), Bytes{0xED});
    EXPECT_EQ(StatusPollsAtTheEnd(), POLL_LIMIT);
    EXPECT_EQ(KbdState.scanCodes.count, 0);
}

TEST_F(KeyboardTest, AKeyArrivingWhileStartUpAwaitsAnAnswerIsQueued)
{
    // The keyboard had a key on its way as the byte went out.
    const struct {
        const char* what;
        std::deque<Bytes> answers;
        Bytes queued;
    } cases[] = {
        {"before the acknowledge of the command", {{0x1E, ACK}}, {0x1E}},
        {"before the acknowledge of the LED byte", {{ACK}, {0x30, 0xB0, ACK}}, {0x30, 0xB0}},
        {"before a resend request", {{0x1E, RESEND}}, {0x1E}},
    };
    for (const auto& c : cases) {
        ResetState();
        sim::PortLog().clear();
        answers = c.answers;
        EXPECT_EQ(KbdpUpdateLeds(), 0u) << c.what;
        EXPECT_EQ(KeyboardBytes().back(), KBD_NUM_LOCK) << c.what << ": the LED byte still sent";
        EXPECT_EQ(Bytes(KbdState.scanCodes.items, KbdState.scanCodes.items + KbdState.scanCodes.count), c.queued)
            << c.what;
        EXPECT_EQ(Decode({}), Bytes(1, KbdKeyMap[0][c.queued[0]])) << c.what;
    }
}

TEST_F(KeyboardTest, InTheDecoderThreadTheAnswersComeOnIrq1)
{
    // Caps Lock, then a letter: the decoder sets the LEDs with interrupts
    // on, waiting by yielding (each yield a tick) while IRQ 1 takes the
    // keyboard's answers; the letter after it is decoded either way.
    const struct {
        const char* what;
        std::deque<Bytes> answers;
        bool silent;
        uint32_t answerTicks;
        Bytes sent;
        Bytes typed;
    } cases[] = {
        {"both acknowledged", {}, false, 0, {0xED, 0x06}, {'A'}},
        {"the command asked for again", {{RESEND}}, false, 0, {0xED, 0xED, 0x06}, {'A'}},
        {"the LED byte asked for twice", {{ACK}, {RESEND}, {RESEND}}, false, 0, {0xED, 0x06, 0x06}, {'A'}},
        // Queued behind the letter that already waited.
        {"a key before the acknowledge", {{0x30, 0xB0, ACK}}, false, 0, {0xED, 0x06}, {'A', 'B'}},
        // The wait ends once more than 5 ticks have passed: at least 100 ms.
        {"answers 6 ticks late", {}, false, 6, {0xED, 0x06}, {'A'}},
        {"answers 7 ticks late: too late", {}, false, 7, {0xED}, {'A'}},
        {"never answers", {}, true, 0, {0xED}, {'A'}},
    };
    for (const auto& c : cases) {
        ResetState();
        sim::PortLog().clear();
        tickCount = 0;
        answers = c.answers;
        silent = c.silent;
        answerTicks = c.answerTicks;
        RunDecoderWithInterrupts({0x3A, 0x1E});
        EXPECT_EQ(KeyboardBytes(), c.sent) << c.what;
        EXPECT_EQ(KbdState.locks, KBD_CAPS_LOCK | KBD_NUM_LOCK) << c.what;
        EXPECT_EQ(TakeCharacters(), c.typed) << c.what;
    }
}

TEST_F(KeyboardTest, PauseTogglesNumLockAndGivesNoEvent)
{
    EXPECT_EQ(Decode({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}), Bytes{});
    EXPECT_EQ(KbdState.locks, 0x00);
    EXPECT_EQ(KeyboardBytes(), (Bytes{0xED, 0x00}));
    EXPECT_EQ(KbdState.shift, 0u);
}

// --- The interrupt routine ---

TEST_F(KeyboardTest, InterruptQueuesTheByteExceptErrorsAndAnswers)
{
    const struct {
        uint8_t byte;
        bool queued;
    } cases[] = {
        {0x00, false}, {0xFF, false}, {0xFA, false}, {0x01, true}, {0x1E, true}, {0x7F, true},
        {0x80, true},  {0x9E, true},  {0xAA, true},  {0xE0, true}, {0xE1, true}, {0xFE, false},
    };
    for (const auto& c : cases) {
        ResetState();
        sim::PortLog().clear();
        Deliver(c.byte);
        const std::vector<sim::PortAccess> oneRead = {{STATUS_PORT, 0x01, false}, {DATA_PORT, c.byte, false}};
        EXPECT_EQ(sim::PortLog(), oneRead) << std::hex << int{c.byte};
        EXPECT_EQ(KbdState.scanCodes.count, c.queued ? 1 : 0) << std::hex << int{c.byte};
        if (c.queued) {
            EXPECT_EQ(KbdState.scanCodes.items[0], c.byte);
        }
        EXPECT_FALSE(sim::InterruptsEnabled());
    }
}

TEST_F(KeyboardTest, InterruptLeavesAMouseByteAlone)
{
    // Status bit 5: the byte came from the mouse port; IRQ 1 does not take it.
    for (uint8_t byte : {0x08, 0x1E, 0xFA, 0xFE}) {
        ResetState();
        sim::PortLog().clear();
        dataByte = byte;
        waiting = true;
        mouseByte = true;
        KbdpHandleInterrupt();
        EXPECT_EQ(sim::PortLog(), (std::vector<sim::PortAccess>{{STATUS_PORT, OUTPUT_FULL | AUX_OUTPUT, false}}))
            << std::hex << int{byte};
        EXPECT_TRUE(waiting);
        EXPECT_EQ(KbdState.scanCodes.count, 0);
    }
}

TEST_F(KeyboardTest, AMouseByteWaitingAtStartUpIsTakenOutAndDropped)
{
    // Nothing else would take it, and the keyboard's answers must get by.
    dataByte = 0x1E;
    waiting = true;
    mouseByte = true;
    EXPECT_EQ(KbdpUpdateLeds(), 0u);
    EXPECT_EQ(KeyboardBytes(), (Bytes{0xED, KBD_NUM_LOCK}));
    EXPECT_EQ(KbdState.scanCodes.count, 0);
}

TEST_F(KeyboardTest, AcknowledgesOfTheLedBytesGiveNothing)
{
    for (uint8_t byte : {0x3A, 0xFA, 0xFA, 0xBA, 0x1E})
        Deliver(byte);
    EXPECT_EQ(KbdState.scanCodes.count, 3);
    EXPECT_EQ(Decode({}), Bytes{'A'});
}

TEST_F(KeyboardTest, AFullScanCodeQueueDropsTheNewByte)
{
    for (uint8_t i = 0; i < 64; i++)
        Deliver(static_cast<uint8_t>(0x01 + i));
    EXPECT_EQ(KbdState.scanCodes.count, 64);
    Deliver(0x50);
    EXPECT_EQ(KbdpPushScanCode(&KbdState.scanCodes, 0x51), 0u);
    EXPECT_EQ(KbdState.scanCodes.count, 64);
    EXPECT_EQ(KbdState.scanCodes.writeIndex, 0);
    for (uint8_t i = 0; i < 64; i++) {
        uint8_t code = 0;
        EXPECT_EQ(KbdpPopScanCode(&KbdState.scanCodes, &code), 1u);
        EXPECT_EQ(code, 0x01 + i);
    }
    uint8_t untouched = 0x77;
    EXPECT_EQ(KbdpPopScanCode(&KbdState.scanCodes, &untouched), 0u);
    EXPECT_EQ(untouched, 0x77);
    EXPECT_EQ(KbdState.scanCodes.readIndex, 0);
}

// --- The key-event queue and its readers ---

// 33 key presses: the letters, then the digits 1 to 7.
const Bytes KEYS = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
                    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
const std::string CHARACTERS = "abcdefghijklmnopqrstuvwxyz1234567";

TEST_F(KeyboardTest, AFullKeyEventQueueKeepsTheOldestThirtyTwo)
{
    RunDecoder(KEYS);
    EXPECT_EQ(KbdState.keyEvents.count, 32);
    const Bytes characters = TakeCharacters();
    EXPECT_EQ(std::string(characters.begin(), characters.end()), CHARACTERS.substr(0, 32));
}

TEST_F(KeyboardTest, KeyEventsComeOutInOrderAcrossTheWrap)
{
    std::string taken;
    for (int round = 0; round < 3; round++) {
        RunDecoder(Bytes(KEYS.begin(), KEYS.begin() + 20));
        for (int i = 0; i < 20; i++) {
            KeyEvent event = {};
            ASSERT_EQ(KbdReadKey(&event), 1u);
            taken += static_cast<char>(event.character);
        }
    }
    EXPECT_EQ(taken, CHARACTERS.substr(0, 20) + CHARACTERS.substr(0, 20) + CHARACTERS.substr(0, 20));
    EXPECT_EQ(KbdState.keyEvents.readIndex, 60 % 32);
    EXPECT_EQ(KbdState.keyEvents.writeIndex, 60 % 32);
}

TEST_F(KeyboardTest, ReadKeyOnAnEmptyQueueLeavesTheEventAlone)
{
    KeyEvent event = {0x55, 0x66};
    EXPECT_EQ(KbdReadKey(&event), 0u);
    EXPECT_EQ(event.kind, 0x55);
    EXPECT_EQ(event.character, 0x66);

    RunDecoder({0x1C});
    EXPECT_EQ(KbdReadKey(&event), 1u);
    EXPECT_EQ(event.kind, KBD_EVENT_CHARACTER);
    EXPECT_EQ(event.character, 0x0D);
    event = {0x55, 0x66};
    EXPECT_EQ(KbdReadKey(&event), 0u);
    EXPECT_EQ(event.kind, 0x55);
    EXPECT_EQ(event.character, 0x66);
    EXPECT_EQ(sim::YieldCount(), 1u) << "only the decoder's own yield";
}

TEST_F(KeyboardTest, BothReadersTakeFromTheOneQueueInOrder)
{
    // a, Up, F5, b, Page Down, each taken by the reader of its row.
    RunDecoder({0x1E, 0xE0, 0x48, 0x3F, 0x30, 0xE0, 0x51});
    const struct {
        bool program;
        uint8_t kind;
        uint8_t character;
    } reads[] = {
        {true, KBD_EVENT_CHARACTER, 'a'}, {false, KBD_EVENT_CHARACTER, 0x00}, {true, 0x3F, 0x08},
        {false, KBD_EVENT_CHARACTER, 'b'}, {false, KBD_EVENT_CHARACTER, 0x00},
    };
    for (const auto& read : reads) {
        KeyEvent event = {0x55, 0x66};
        ASSERT_EQ(read.program ? KbdReadProgramKey(&event) : KbdReadKey(&event), 1u);
        EXPECT_EQ(event.kind, read.kind);
        EXPECT_EQ(event.character, read.character);
    }
    EXPECT_EQ(KbdState.keyEvents.count, 0);

    KeyEvent event = {0x55, 0x66};
    EXPECT_EQ(KbdReadProgramKey(&event), 0u);
    EXPECT_EQ(event.kind, 0x55);
    EXPECT_EQ(event.character, 0x66);
}

TEST_F(KeyboardTest, KeyWaitingTellsWithoutTakingTheKey)
{
    EXPECT_EQ(KbdIsKeyWaiting(), 0u);
    RunDecoder({0x1E, 0x30});
    EXPECT_EQ(KbdIsKeyWaiting(), 1u);
    EXPECT_EQ(KbdIsKeyWaiting(), 1u);
    EXPECT_EQ(KbdState.keyEvents.count, 2);
    KeyEvent event;
    EXPECT_EQ(KbdReadKey(&event), 1u);
    EXPECT_EQ(KbdIsKeyWaiting(), 1u);
    EXPECT_EQ(KbdReadKey(&event), 1u);
    EXPECT_EQ(event.character, 'b');
    EXPECT_EQ(KbdIsKeyWaiting(), 0u);
}

// --- Start of the driver ---

TEST_F(KeyboardTest, InitializeClearsTheStateLightsNumLockAndReadiesTheDecoder)
{
    std::memset(&KbdState, 0xA5, sizeof KbdState);
    const uint32_t usedBefore = MemPoolInfo.usedBlocks;
    KrnClearScreen();
    sim::PortLog().clear();
    sim::SetInterruptsEnabled(false);

    ASSERT_EQ(KbdInitializeDriver(), 1u);

    KbdStateRecord expected;
    std::memset(&expected, 0, sizeof expected);
    expected.locks = KBD_NUM_LOCK;
    EXPECT_EQ(std::memcmp(&KbdState, &expected, sizeof expected), 0);
    EXPECT_EQ(KeyboardBytes(), (Bytes{0xED, 0x02}));

    EXPECT_EQ(processCount, 1u);
    PsProcess* process = processList;
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->next, nullptr);
    EXPECT_EQ(process->threadCount, 1u);
    PsThread* thread = process->firstThread;
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->next, nullptr);
    EXPECT_EQ(thread->process, process);
    EXPECT_EQ(thread->entry, Address(reinterpret_cast<void*>(KbdpDecoderThread)));
    EXPECT_EQ(thread->argument, 0u);
    EXPECT_EQ(thread->stackSize, 0x10000u);
    EXPECT_EQ(thread->reapOnExit, 0u);
    EXPECT_EQ(thread->state, THREAD_READY);
    // One block for the process, one for the thread, 128 for its stack.
    EXPECT_EQ(MemPoolInfo.usedBlocks - usedBefore, 130u);

    // Start-up goes on with interrupts off and without having yielded.
    EXPECT_FALSE(sim::InterruptsEnabled());
    EXPECT_EQ(sim::YieldCount(), 0u);
    EXPECT_TRUE(sim::ScreenLines().empty());
}

TEST_F(KeyboardTest, StartUpSetsTheLedsByteAfterAnswer)
{
    busyPolls = 0;
    ASSERT_EQ(KbdInitializeDriver(), 1u);
    const std::vector<sim::PortAccess> expected = {
        {STATUS_PORT, 0x00, false}, {STATUS_PORT, 0x00, false}, {DATA_PORT, 0xED, true},
        {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x01, false},
        {DATA_PORT, ACK, false},    {STATUS_PORT, 0x00, false}, {STATUS_PORT, 0x00, false},
        {DATA_PORT, 0x02, true},    {STATUS_PORT, 0x02, false}, {STATUS_PORT, 0x02, false},
        {STATUS_PORT, 0x01, false}, {DATA_PORT, ACK, false},
    };
    EXPECT_EQ(sim::PortLog(), expected);
    EXPECT_EQ(KbdState.scanCodes.count, 0);
    EXPECT_EQ(sim::YieldCount(), 0u);
}

TEST_F(KeyboardTest, InitializeFailsWhenThePoolIsFull)
{
    const struct {
        uint32_t freeBlocks;
        uint32_t result;
    } cases[] = {
        {0, 0},   // no process
        {1, 0},   // a process, no thread record
        {129, 0}, // a thread record, no room for the whole stack
        {130, 1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
        processList = nullptr;
        processCount = 0;
        // The pool never hands out its last block: it stays free but unusable.
        ASSERT_NE(MmkAllocateMemory((MemPoolInfo.freeBlocks - 1 - c.freeBlocks) * MM_BLOCK_BYTES), nullptr);
        ASSERT_EQ(MemPoolInfo.freeBlocks, c.freeBlocks + 1);
        KrnClearScreen();
        sim::PortLog().clear();

        EXPECT_EQ(KbdInitializeDriver(), c.result) << c.freeBlocks << " blocks free";
        EXPECT_TRUE(sim::ScreenLines().empty()) << "the driver prints nothing itself";
        EXPECT_EQ(KeyboardBytes(), (Bytes{0xED, 0x02}));
        EXPECT_EQ(KbdState.locks, KBD_NUM_LOCK);
    }
}

TEST_F(KeyboardTest, ASilentKeyboardDoesNotStopTheStart)
{
    silent = true;
    EXPECT_EQ(KbdInitializeDriver(), 1u);
    EXPECT_EQ(KeyboardBytes(), Bytes{0xED});
    EXPECT_EQ(StatusPollsAtTheEnd(), POLL_LIMIT);
    EXPECT_EQ(KbdState.locks, KBD_NUM_LOCK);
    ASSERT_NE(processList, nullptr);
    ASSERT_NE(processList->firstThread, nullptr);
    EXPECT_EQ(processList->firstThread->state, THREAD_READY);
    EXPECT_EQ(sim::YieldCount(), 0u);
}

TEST_F(KeyboardTest, ADeadControllerDoesNotStopTheStart)
{
    bytesAccepted = 0;
    EXPECT_EQ(KbdInitializeDriver(), 1u);
    EXPECT_EQ(KeyboardBytes(), Bytes{});
    EXPECT_EQ(KbdState.locks, KBD_NUM_LOCK);
    ASSERT_NE(processList, nullptr);
    ASSERT_NE(processList->firstThread, nullptr);
    EXPECT_EQ(processList->firstThread->state, THREAD_READY);
}
