// The system-call services: each table entry reads its arguments from the
// parameter block's offsets and calls its kernel routine; the call gate's
// bytes; the system-call stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/gdt.h"
#include "boot/kernel.h"
#include "console/console.h"
#include "console/format.h"
#include "drivers/keyboard.h"
#include "fs/fat12.h"
#include "graphics/bitmap.h"
#include "mm/memory.h"
#include "ps/process.h"
#include "ps/scheduler.h"
#include "sys/syscall.h"
#include "sys/syscall_internal.h"

namespace {

// What the fakes were called with, as one line each.
std::vector<std::string> calls;
uint32_t nextResult = 0;
bool keyWaiting = false;
// The event the keyboard's programs' reader hands out while a key waits.
KeyEvent waitingKey = {0, 0x61};
PsThread programThread;
void* allocation = nullptr;
uint32_t holdResult = 1;
uint32_t dropResult = 1;

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string Address(const void* pointer) { return Hex(reinterpret_cast<uint32_t>(pointer)); }

} // namespace

// The kernel routines the services call, as recording doubles.
extern "C" void SyspDispatchSyscall() {}
void KrnSleep(uint32_t ms) { calls.push_back("sleep " + std::to_string(ms)); }
uint32_t PskGetTickCount() { calls.push_back("ticks"); return nextResult; }
uint32_t PskSetWatchdog(uint32_t on) { calls.push_back("watchdog " + std::to_string(on)); return 1; }
void KrnClearScreen() { calls.push_back("clear"); }
uint32_t KrnPrintString(const char* s) { calls.push_back(std::string("print ") + s); return 1; }
uint32_t KrnPrintStringAt(const char* s, uint16_t c, uint16_t r)
{
    calls.push_back("print at " + std::to_string(c) + "," + std::to_string(r) + " " + s);
    return 1;
}
uint32_t KrnPrintStringAttr(const char* s, uint8_t a) { calls.push_back("print attr " + Hex(a) + " " + s); return 1; }
uint32_t KrnPutString(const char* s, uint16_t c, uint16_t r, uint8_t a)
{
    calls.push_back("put " + std::to_string(c) + "," + std::to_string(r) + " " + Hex(a) + " " + s);
    return 1;
}
extern "C" uint32_t KrnPrintf(const char* format, ...) { calls.push_back(std::string("printf ") + format); return 1; }
uint32_t KbdIsKeyWaiting() { calls.push_back("key waiting"); return keyWaiting ? 1 : 0; }
uint32_t KbdReadProgramKey(KeyEvent* event)
{
    calls.push_back("read key");
    if (!keyWaiting)
        return 0;
    *event = waitingKey;
    return 1;
}
uint32_t DySetVideoMode(uint32_t mode, const VgaPaletteEntry* palette)
{
    calls.push_back("mode " + std::to_string(mode) + " " + Address(palette));
    return nextResult;
}
uint32_t DyGetVideoMode() { calls.push_back("get mode"); return nextResult; }
DyBitmap* DyLoadBitmap(char* name)
{
    calls.push_back(std::string("load ") + name);
    return reinterpret_cast<DyBitmap*>(nextResult);
}
VgaPaletteEntry* DyGetBitmapPalette(const DyBitmap* b)
{
    calls.push_back("palette " + Address(b));
    return reinterpret_cast<VgaPaletteEntry*>(nextResult);
}
uint32_t DyGetBitmapInfo(const DyBitmap* b, DyBitmapInfo* info)
{
    calls.push_back("info " + Address(b) + " " + Address(info));
    return nextResult;
}
uint32_t DyDrawBitmap(const DyBitmap* b, uint16_t dx, uint16_t dy, uint32_t sx, uint32_t sy, uint32_t w, uint32_t h,
                      uint32_t reserved)
{
    calls.push_back("draw " + Address(b) + " " + std::to_string(dx) + "," + std::to_string(dy) + " " +
                    std::to_string(sx) + "," + std::to_string(sy) + " " + std::to_string(w) + "x" +
                    std::to_string(h) + " " + Hex(reserved));
    return nextResult;
}
void DyFreeBitmap(DyBitmap* b) { calls.push_back("free " + Address(b)); }
PsThread* PskGetCurrentThread() { return &programThread; }
uint32_t PskSetThreadState(PsThread* thread, uint32_t state)
{
    calls.push_back((thread == &programThread ? "state program " : "state other ") + std::to_string(state));
    return 1;
}
void KrnYield() { calls.push_back("yield"); }
void* MmkAllocateMemory(uint32_t size)
{
    calls.push_back("allocate " + Hex(size));
    return allocation;
}
bool SysHoldResource(uint32_t kind, void* resource)
{
    calls.push_back("hold " + std::to_string(kind) + " " + Address(resource));
    return holdResult;
}
bool SysDropResource(uint32_t kind, void* resource)
{
    calls.push_back("drop " + std::to_string(kind) + " " + Address(resource));
    return dropResult;
}

// The argument checks are tested over the simulated machine in
// test_held.cpp; here they say yes unless a test refuses, and each one
// asked is noted, so that a test sees what a service checked.
bool checksPass = true;
std::vector<std::string> checks;
bool SysIsProgramBuffer(uint32_t address, uint32_t size)
{
    checks.push_back("buffer " + Hex(address) + " " + Hex(size));
    return checksPass;
}
bool SysIsProgramString(uint32_t address, uint32_t maxLength)
{
    checks.push_back("string " + Hex(address) + " " + Hex(maxLength));
    return checksPass;
}
bool SysIsHeldBitmap(uint32_t address)
{
    checks.push_back("bitmap " + Hex(address));
    return checksPass;
}

// The file services' routines are tested over a fake reader in
// test_files.cpp; here they only need to link.
FsFile* FsOpenFile(char*, uint32_t) { return nullptr; }
uint32_t FsReadFile(FsFile*, void*, uint32_t) { return 0; }
uint32_t FsCloseFile(FsFile*) { return 1; }
void FsEnumerateDirEntries(FsDirEntryCallback, void*) {}
bool FsCheckVolume() { return true; }
uint32_t FsCreateFile(const char*, FsNewFile**) { return TV_FILE_DISK_ERROR; }
uint32_t FsWriteFile(FsNewFile*, const void*, uint32_t) { return 0; }
uint32_t FsCommitFile(FsNewFile*) { return TV_FILE_DISK_ERROR; }
void FsAbandonFile(FsNewFile*) {}
uint32_t FsDeleteFile(const char*) { return TV_FILE_DISK_ERROR; }
uint32_t FsRenameFile(const char*, const char*) { return TV_FILE_DISK_ERROR; }
uint32_t FsGetFreeSpace() { return 0; }

namespace {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        nextResult = 0;
        keyWaiting = false;
        waitingKey = {0, 0x61};
        holdResult = 1;
        dropResult = 1;
        checksPass = true;
        checks.clear();
        SyspResultWord = 0x5A5A5A5A;
    }

    // Runs service n on a block; returns the result word afterwards.
    static uint32_t Run(SyscallParam& block)
    {
        SyspServiceTable[block.service](&block);
        return SyspResultWord;
    }
};

SyscallParam Block(uint32_t service)
{
    SyscallParam block;
    std::memset(&block, 0, sizeof block);
    block.service = service;
    return block;
}

} // namespace

TEST_F(ServiceTest, EveryServiceReadsItsOffsetsAndStoresItsResult)
{
    static char text[] = "hi";
    const uint32_t textAddress = reinterpret_cast<uint32_t>(text);
    struct Case {
        uint32_t service;
        // The block's bytes at +4, +8, +12, +16, +20, +24, +28.
        uint32_t words[7];
        uint32_t result; // what the fake returns
        std::vector<std::string> expected;
        bool storesResult;
    };
    const Case cases[] = {
        {SYS_SLEEP, {1000}, 0, {"sleep 1000"}, false},
        {SYS_GET_TICKS, {}, 1234, {"ticks"}, true},
        {SYS_WATCHDOG_ON, {}, 0, {"watchdog 1"}, false},
        {SYS_WATCHDOG_OFF, {}, 0, {"watchdog 0"}, false},
        {SYS_CLEAR_SCREEN, {}, 0, {"clear"}, false},
        {SYS_PRINT, {0, textAddress}, 0, {"print hi"}, false},
        // Column and row: the two 16-bit halves of +4.
        {SYS_PRINT_AT, {24u << 16 | 7, textAddress}, 0, {"print at 7,24 hi"}, false},
        {SYS_PRINT_ATTR, {0, textAddress, 0x1F1F}, 0, {"print attr 1f hi"}, false},
        {SYS_PRINT_AT_ATTR, {24u << 16 | 0, textAddress, 0x1F}, 0, {"put 0,24 1f hi"}, false},
        {SYS_PRINT_AT_ATTR, {0xFFFFFFFF, textAddress, 0x07}, 0, {"put 65535,65535 7 hi"}, false},
        {SYS_SET_VIDEO_MODE, {5, 0x3000}, 1, {"mode 5 3000"}, true},
        {SYS_GET_VIDEO_MODE, {}, 5, {"get mode"}, true},
        {SYS_LOAD_BITMAP, {textAddress}, 0x2000, {"load hi", "hold 1 2000"}, true},
        {SYS_GET_BITMAP_PALETTE, {0x2000}, 0x2400, {"palette 2000"}, true},
        {SYS_GET_BITMAP_INFO, {0x2000, 0x3000}, 1, {"info 2000 3000"}, true},
        // Destination x and y: the two 16-bit halves of +8.
        {SYS_DRAW_BITMAP, {0x2000, 200u << 16 | 300, 90, 40, 20, 21, 0xABCD}, 1,
         {"draw 2000 300,200 90,40 20x21 abcd"}, true},
        {SYS_FREE_BITMAP, {0x2000}, 0, {"drop 1 2000", "free 2000"}, false},
    };
    for (const Case& c : cases) {
        SetUp();
        SyscallParam block = Block(c.service);
        std::memcpy(reinterpret_cast<uint8_t*>(&block) + 4, c.words, sizeof c.words);
        nextResult = c.result;
        const uint32_t result = Run(block);
        EXPECT_EQ(calls, c.expected) << "service " << c.service;
        EXPECT_EQ(result, c.storesResult ? c.result : 0x5A5A5A5Au) << "service " << c.service;
    }
}

TEST_F(ServiceTest, AServiceWhoseArgumentIsRefusedDoesNothingAndFails)
{
    const uint32_t text = 0x101000;
    struct Case {
        uint32_t service;
        uint32_t words[3]; // +4, +8, +12
        std::vector<std::string> asked; // the checks, in order
        uint32_t result;                // 0x5A5A5A5A: none stored
    };
    const Case cases[] = {
        {SYS_PRINT, {0, text}, {"string 101000 ffffffff"}, 0x5A5A5A5A},
        {SYS_PRINT_AT, {0, text}, {"string 101000 ffffffff"}, 0x5A5A5A5A},
        {SYS_PRINT_ATTR, {0, text, 7}, {"string 101000 ffffffff"}, 0x5A5A5A5A},
        {SYS_PRINT_AT_ATTR, {0, text, 7}, {"string 101000 ffffffff"}, 0x5A5A5A5A},
        {SYS_SET_VIDEO_MODE, {1, 0x150000}, {"buffer 150000 400"}, 0},
        {SYS_LOAD_BITMAP, {text}, {"string 101000 ff"}, 0},
        {SYS_GET_BITMAP_PALETTE, {0x2000}, {"bitmap 2000"}, 0},
        {SYS_GET_BITMAP_INFO, {0x2000, 0x150000}, {"bitmap 2000"}, 0},
        {SYS_DRAW_BITMAP, {0x2000}, {"bitmap 2000"}, 0},
        {SYS_GET_COMMAND_LINE, {0x150000, 64}, {"buffer 150000 40"}, 0},
        {SYS_OPEN_FILE, {text}, {"string 101000 c"}, 0},
        {SYS_GET_DIR_ENTRY, {0, 0x150000}, {"buffer 150000 20"}, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        checksPass = false;
        SyscallParam block = Block(c.service);
        std::memcpy(reinterpret_cast<uint8_t*>(&block) + 4, c.words, sizeof c.words);
        nextResult = 1;
        EXPECT_EQ(Run(block), c.result) << "service " << c.service;
        EXPECT_EQ(checks, c.asked) << "service " << c.service;
        EXPECT_EQ(calls, std::vector<std::string>{}) << "service " << c.service << " went on";
    }
    // Text mode reads no palette, so none is checked.
    SetUp();
    checksPass = false;
    SyscallParam textMode = Block(SYS_SET_VIDEO_MODE);
    textMode.second = 0x150000;
    nextResult = 1;
    EXPECT_EQ(Run(textMode), 1u);
    EXPECT_EQ(checks, std::vector<std::string>{});
}

TEST_F(ServiceTest, ExitEndsTheCallingThreadAndYields)
{
    SyscallParam block = Block(SYS_EXIT);
    EXPECT_EQ(Run(block), 0x5A5A5A5Au);
    EXPECT_EQ(calls, (std::vector<std::string>{"state program 1", "yield"}));
}

TEST_F(ServiceTest, BitmapsAreRecordedForTheProgramAndOnlyThoseAreFreed)
{
    static char name[] = "PIC.BMP";
    SyscallParam load = Block(SYS_LOAD_BITMAP);
    load.first = reinterpret_cast<uint32_t>(name);
    SyscallParam free = Block(SYS_FREE_BITMAP);
    free.first = 0x2000;

    // A failed load records nothing.
    nextResult = 0;
    EXPECT_EQ(Run(load), 0u);
    EXPECT_EQ(calls, std::vector<std::string>{"load PIC.BMP"});

    // No room to record it: given back at once, and the program gets none.
    calls.clear();
    nextResult = 0x2000;
    holdResult = 0;
    EXPECT_EQ(Run(load), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"load PIC.BMP", "hold 1 2000", "free 2000"}));

    // A bitmap the program does not hold (freed before, or never its own)
    // is left alone.
    calls.clear();
    dropResult = 0;
    Run(free);
    EXPECT_EQ(calls, std::vector<std::string>{"drop 1 2000"});
}

TEST_F(ServiceTest, KeyServices)
{
    SyscallParam waiting = Block(SYS_KEY_WAITING);
    SyscallParam read = Block(SYS_READ_KEY);
    EXPECT_EQ(Run(waiting), 0u);
    EXPECT_EQ(Run(read), 0xFFFFFFFFu);
    keyWaiting = true;
    EXPECT_EQ(Run(waiting), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"key waiting", "read key", "key waiting"}));
    // A character as it is; a key without one by its make code as kind 1,
    // whatever character the key map gave it.
    const struct {
        KeyEvent event;
        uint32_t key;
    } cases[] = {
        {{0, 0x61}, 0x0061},       {{0, 0x00}, 0x0000},       {{0, 0x7F}, 0x007F},
        {{0, 0xFF}, 0x00FF},       {{0x48, 0x00}, TV_KEY_UP}, {{0x3B, 0x03}, TV_KEY_F1},
        {{0x3F, 0x08}, TV_KEY_F5}, {{0x44, 0x01}, TV_KEY_F10}, {{0x52, 0x01}, TV_KEY_INSERT},
        {{0x53, 0x7F}, TV_KEY_DELETE}, {{0x51, 0x00}, TV_KEY_PAGE_DOWN}, {{0x47, 0x00}, TV_KEY_HOME},
    };
    for (const auto& c : cases) {
        calls.clear();
        waitingKey = c.event;
        EXPECT_EQ(Run(read), c.key) << std::hex << int{c.event.kind} << " " << int{c.event.character};
        EXPECT_EQ(calls, std::vector<std::string>{"read key"});
    }
}

TEST_F(ServiceTest, TheTableHasOneEntryPerService)
{
    for (uint32_t n = 0; n < SYS_SERVICE_COUNT; n++)
        EXPECT_NE(SyspServiceTable[n], nullptr) << n;
    // Each routine is its own.
    for (uint32_t a = 0; a < SYS_SERVICE_COUNT; a++)
        for (uint32_t b = a + 1; b < SYS_SERVICE_COUNT; b++)
            EXPECT_NE(SyspServiceTable[a], SyspServiceTable[b]) << a << " and " << b;
}

TEST_F(ServiceTest, TheFileServicesHaveTheirNumbers)
{
    const SysServiceRoutine expected[] = {SyspGetCommandLine, SyspOpenFile, SyspReadFile, SyspCloseFile,
                                          SyspGetDirEntry, SyspCreateFile, SyspWriteFile, SyspDeleteFile,
                                          SyspRenameFile, SyspGetFreeSpace};
    for (uint32_t n = SYS_GET_COMMAND_LINE; n <= SYS_GET_FREE_SPACE; n++)
        EXPECT_EQ(SyspServiceTable[n], expected[n - SYS_GET_COMMAND_LINE]) << n;
    EXPECT_EQ(SYS_SERVICE_COUNT, 29u);
}

TEST_F(ServiceTest, TheGateNamesTheDispatcher)
{
    EXPECT_EQ(SyspSetupSysCallgate(), 1u);
    const uint32_t target = reinterpret_cast<uint32_t>(SyspDispatchSyscall);
    const uint8_t* gate = KrnGdt.descriptors[SYSCALL_GATE_SEL / 8].bytes;
    const std::vector<uint8_t> expected = {static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8), 0x08, 0x00,
                                           0x01, 0xEC, static_cast<uint8_t>(target >> 16),
                                           static_cast<uint8_t>(target >> 24)};
    EXPECT_EQ(std::vector<uint8_t>(gate, gate + 8), expected);
}

TEST_F(ServiceTest, InitializeAllocatesTheStack)
{
    static uint8_t stack[16];
    allocation = stack;
    EXPECT_EQ(SysInitializeSyscall(), 1u);
    EXPECT_EQ(SysGetSyscallStack(), stack);
    EXPECT_EQ(SysGetSyscallStackSize(), 0x10000u);
    EXPECT_EQ(calls, std::vector<std::string>{"allocate 10000"});

    allocation = nullptr;
    calls.clear();
    EXPECT_EQ(SysInitializeSyscall(), 0u);
    EXPECT_EQ(calls, std::vector<std::string>{"allocate 10000"}); // no message of its own
}
