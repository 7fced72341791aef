// HOSTILE: the services handed what a program must not hand them, for the
// system tests. First it makes what the cases need (an open file, a held
// bitmap, a freed one whose blocks an open file then takes) and prints
// "ready"; after a key it makes every call of its table, compares each
// result with the one the kernel must give, prints how many came out so
// and one line for each that did not, then "done", and ends after a key.
// The calls that must do nothing must leave the screen as it is, too.
#include "tavrina.h"

namespace {

constexpr uint32_t NONE = 0xFFFFFFFF;       // the service stores no result: not compared
constexpr uint32_t KERNEL_CODE = 0x00021000;
constexpr uint32_t KERNEL_HEADER = 0x00020800;
constexpr uint32_t KERNEL_MESSAGES = 0x00027000;
constexpr uint32_t PROGRAM = 0x00100000;    // the program's memory: from its file's header
constexpr uint32_t STACK_END = 0x00200000;  // to the top of its stack
constexpr uint32_t WRAPS = 0xFFFFFFF0;
constexpr uint32_t PAST_MEMORY = 0x00FFFF00;
constexpr uint32_t VIDEO = 0x000A0000;

struct Case {
    const char* what;
    uint32_t service;
    uint32_t words[7]; // +4 to +28; FILE, HELD and FREED stand for what set-up made
    uint32_t result;
};

// Stand-ins in the table for the values set-up makes.
constexpr uint32_t FILE = 0xF11E0000;
constexpr uint32_t HELD = 0xB1770000;
constexpr uint32_t FREED = 0xF4EE0000;
constexpr uint32_t INFO = 0x1F000000; // a TvBitmapInfo of the program's

const Case CASES[] = {
    {"dir entry into null", SYS_GET_DIR_ENTRY, {0, 0}, 0},
    {"dir entry wrapping past 4 GB", SYS_GET_DIR_ENTRY, {0, WRAPS}, 0},
    {"dir entry into the kernel", SYS_GET_DIR_ENTRY, {0, KERNEL_HEADER}, 0},
    {"dir entry half past the stack", SYS_GET_DIR_ENTRY, {0, STACK_END - 16}, 0},
    {"dir entry straddling the program's start", SYS_GET_DIR_ENTRY, {0, PROGRAM - 16}, 0},
    // The edges that must work lie at the program's start, on its file
    // header: its stack's top holds this very call's frames.
    {"dir entry at the program's start", SYS_GET_DIR_ENTRY, {0, PROGRAM}, 1},
    {"dir entry into the video window", SYS_GET_DIR_ENTRY, {0, VIDEO}, 1},
    {"command line into null", SYS_GET_COMMAND_LINE, {0, 64}, 0},
    {"command line at 0xFFFFFFFF", SYS_GET_COMMAND_LINE, {0xFFFFFFFF, 64}, 0},
    {"command line into the data", SYS_GET_COMMAND_LINE, {0x28000, 64}, 0},
    {"command line, room past the stack", SYS_GET_COMMAND_LINE, {STACK_END - 63, 64}, 0},
    {"command line at the program's start", SYS_GET_COMMAND_LINE, {PROGRAM, 64}, 5},
    {"read into null", SYS_READ_FILE, {FILE, 0, 16}, 0},
    {"read wrapping past 4 GB", SYS_READ_FILE, {FILE, WRAPS, 512}, 0},
    {"read past memory", SYS_READ_FILE, {FILE, PAST_MEMORY, 1024}, 0},
    {"read into the kernel", SYS_READ_FILE, {FILE, KERNEL_HEADER, 16}, 0},
    {"read into the pool", SYS_READ_FILE, {FILE, STACK_END, 16}, 0},
    {"read half past the stack", SYS_READ_FILE, {FILE, STACK_END - 8, 16}, 0},
    {"read into the video window", SYS_READ_FILE, {FILE, VIDEO, 16}, 16},
    {"open null", SYS_OPEN_FILE, {0}, 0},
    {"open a name in the kernel", SYS_OPEN_FILE, {KERNEL_MESSAGES}, 0},
    {"open at 0xFFFFFFFF", SYS_OPEN_FILE, {0xFFFFFFFF}, 0},
    {"print null", SYS_PRINT, {0, 0}, NONE},
    {"print at 0xFFFFFFFF", SYS_PRINT, {0, 0xFFFFFFFF}, NONE},
    {"print the kernel's messages", SYS_PRINT, {0, KERNEL_MESSAGES}, NONE},
    {"print at a place, from the kernel", SYS_PRINT_AT, {0, KERNEL_MESSAGES}, NONE},
    {"print in colour, from the kernel", SYS_PRINT_ATTR, {0, KERNEL_MESSAGES, 0x4E}, NONE},
    {"print at a place in colour, from the kernel", SYS_PRINT_AT_ATTR, {0, KERNEL_MESSAGES, 0x4E}, NONE},
    {"graphics with a palette in the kernel", SYS_SET_VIDEO_MODE, {1, KERNEL_CODE}, 0},
    {"graphics with a palette past the stack", SYS_SET_VIDEO_MODE, {1, STACK_END - 512}, 0},
    {"load a bitmap named in the kernel", SYS_LOAD_BITMAP, {KERNEL_MESSAGES}, 0},
    {"load a bitmap named at null", SYS_LOAD_BITMAP, {0}, 0},
    {"palette of a freed bitmap", SYS_GET_BITMAP_PALETTE, {FREED}, 0},
    {"information of a freed bitmap", SYS_GET_BITMAP_INFO, {FREED, INFO}, 0},
    {"draw a freed bitmap", SYS_DRAW_BITMAP, {FREED, 0, 0, 0, 4, 2}, 0},
    {"information of a made-up bitmap", SYS_GET_BITMAP_INFO, {0x00123400, INFO}, 0},
    {"palette of a made-up bitmap", SYS_GET_BITMAP_PALETTE, {0x00300000}, 0},
    {"information into null", SYS_GET_BITMAP_INFO, {HELD, 0}, 0},
    {"information into the kernel", SYS_GET_BITMAP_INFO, {HELD, KERNEL_HEADER}, 0},
    {"information of the held bitmap", SYS_GET_BITMAP_INFO, {HELD, INFO}, 1},
    {"free the freed bitmap again", SYS_FREE_BITMAP, {FREED}, NONE},
};

TvFileHandle file;
TvBitmap* held;
TvBitmap* freed;
TvBitmapInfo info;

uint32_t Actual(uint32_t word)
{
    switch (word) {
    case FILE: return file;
    case HELD: return reinterpret_cast<uint32_t>(held);
    case FREED: return reinterpret_cast<uint32_t>(freed);
    case INFO: return reinterpret_cast<uint32_t>(&info);
    default: return word;
    }
}

} // namespace

int main()
{
    char name[] = "tiny.bmp";
    char other[] = "tiny.bmp";
    file = TvOpenFile("readme.txt");
    char start[8];
    TvReadFile(file, start, sizeof start);
    freed = TvLoadBitmap(other);
    TvFreeBitmap(freed);
    // The freed record's blocks hold an open file's record now.
    const TvFileHandle taker = TvOpenFile("readme.txt");
    held = TvLoadBitmap(name);
    TvPrint(file != 0 && taker != 0 && held != nullptr && freed != nullptr ? "ready\r\n" : "set-up failed\r\n");
    TvWaitForKey();

    uint32_t right = 0;
    const uint32_t count = sizeof CASES / sizeof CASES[0];
    for (const Case& c : CASES) {
        SyscallParam block = TvBlock(c.service);
        uint32_t* words = reinterpret_cast<uint32_t*>(&block) + 1;
        for (uint32_t i = 0; i < 7; i++)
            words[i] = Actual(c.words[i]);
        // A result the call must not store leaves this one.
        TvGetTicks();
        const uint32_t before = TvGetTicks();
        const uint32_t result = TvSystemCall(block);
        if (result == (c.result == NONE ? before : c.result)) {
            right++;
            continue;
        }
        TvText line = {};
        TvAppend(line, c.what);
        TvAppend(line, ": ");
        TvAppendHex(line, result, 8);
        TvAppend(line, "\r\n");
        TvPrint(line.characters);
    }
    TvText line = {};
    TvAppendDecimal(line, right);
    TvAppend(line, " of ");
    TvAppendDecimal(line, count);
    TvAppend(line, " as the kernel must answer\r\ndone\r\n");
    TvPrint(line.characters);
    TvWaitForKey();
    TvCloseFile(taker);
    return 0;
}
