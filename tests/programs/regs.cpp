// REGS: after every call of the services (SYS_EXIT aside, which does not
// return; the writing ones on a file it makes and deletes again) and of two
// numbers without a service, checks that every general register but EAX
// came back as it went in, that ESP is where it was, and that the pushed
// argument word and the word above it are still there.
// Prints one verdict line, or the first difference.
#include "tavrina.h"

namespace {

constexpr uint32_t GUARD = 0x6A09E667; // as in regs_call.S
constexpr uint32_t REGISTERS = 6;
const char* const registerNames[REGISTERS] = {"EBX", "ECX", "EDX", "ESI", "EDI", "EBP"};

struct Seen {
    uint32_t registers[REGISTERS];
    uint32_t stackOffset;
    uint32_t argument;
    uint32_t guard;
    uint32_t eax;
};
static_assert(sizeof(Seen) == 40, "the record regs_call.S fills");

char pictureName[] = "PIC.BMP";
char newName[] = "REGS.TMP";
char otherName[] = "REGS2.TMP";
char message[] = "REGS: printing through the services\r\n";
TvBitmapInfo info;
uint32_t calls;
bool failed;

void Report(const SyscallParam& block, const char* what, uint32_t actual, uint32_t expected)
{
    TvText line = {};
    TvAppend(line, "REGS: call ");
    TvAppendDecimal(line, calls);
    TvAppend(line, " (service ");
    TvAppendHex(line, block.service);
    TvAppend(line, "): ");
    TvAppend(line, what);
    TvAppendCharacter(line, ' ');
    TvAppendHex(line, actual, 8);
    TvAppend(line, " instead of ");
    TvAppendHex(line, expected, 8);
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
    failed = true;
}

} // namespace

extern "C" uint32_t RegsCall(SyscallParam* block, const uint32_t* set, Seen* seen);

namespace {

// One checked call; its EAX.
uint32_t Check(SyscallParam block)
{
    calls++;
    uint32_t set[REGISTERS];
    for (uint32_t r = 0; r < REGISTERS; r++)
        set[r] = 0x9E3779B9u * (calls * 8 + r + 1); // a value of its own for each register and call
    Seen seen = {};
    RegsCall(&block, set, &seen);
    if (failed)
        return seen.eax;
    for (uint32_t r = 0; r < REGISTERS; r++) {
        if (seen.registers[r] != set[r]) {
            Report(block, registerNames[r], seen.registers[r], set[r]);
            return seen.eax;
        }
    }
    if (seen.stackOffset != 0)
        Report(block, "ESP moved by", seen.stackOffset, 0);
    else if (seen.argument != reinterpret_cast<uint32_t>(&block))
        Report(block, "the argument word", seen.argument, reinterpret_cast<uint32_t>(&block));
    else if (seen.guard != GUARD)
        Report(block, "the word above the argument", seen.guard, GUARD);
    return seen.eax;
}

SyscallParam With(uint32_t service, uint32_t first = 0, uint32_t second = 0)
{
    SyscallParam block = TvBlock(service);
    block.first = first;
    block.second = second;
    return block;
}

// A checked call that must answer TV_FILE_DONE.
void ExpectDone(SyscallParam block)
{
    const uint32_t result = Check(block);
    if (result != TV_FILE_DONE && !failed)
        Report(block, "the result", result, TV_FILE_DONE);
}

} // namespace

int main()
{
    // The graphics calls first: the text screen does not survive them.
    Check(With(SYS_SET_VIDEO_MODE, TV_VIDEO_TEXT, 0));
    Check(With(SYS_GET_VIDEO_MODE));
    const uint32_t bitmap = Check(With(SYS_LOAD_BITMAP, reinterpret_cast<uint32_t>(pictureName)));
    const uint32_t palette = Check(With(SYS_GET_BITMAP_PALETTE, bitmap));
    Check(With(SYS_GET_BITMAP_INFO, bitmap, reinterpret_cast<uint32_t>(&info)));
    Check(With(SYS_SET_VIDEO_MODE, TV_VIDEO_GRAPHICS, palette));
    SyscallParam draw = With(SYS_DRAW_BITMAP, bitmap);
    draw.destinationX = 5;
    draw.destinationY = 6;
    draw.width = 20;
    draw.height = 10;
    Check(draw);
    Check(With(SYS_SET_VIDEO_MODE, TV_VIDEO_TEXT, 0));
    Check(With(SYS_FREE_BITMAP, bitmap));
    Check(With(SYS_CLEAR_SCREEN));

    Check(With(SYS_PRINT, 0, reinterpret_cast<uint32_t>(message)));
    SyscallParam at = With(SYS_PRINT_AT, 0, reinterpret_cast<uint32_t>("REGS: at column 0, row 1\r\n"));
    at.row = 1;
    Check(at);
    SyscallParam attribute = With(SYS_PRINT_ATTR, 0, reinterpret_cast<uint32_t>("REGS: in an attribute\r\n"));
    attribute.attribute = 0x07;
    Check(attribute);
    SyscallParam atAttribute = With(SYS_PRINT_AT_ATTR, 0, reinterpret_cast<uint32_t>("REGS: at the cursor\r\n"));
    atAttribute.column = TV_AT_CURSOR;
    atAttribute.row = TV_AT_CURSOR;
    atAttribute.attribute = 0x07;
    Check(atAttribute);
    Check(With(SYS_SLEEP, 20));
    Check(With(SYS_GET_TICKS));
    Check(With(SYS_WATCHDOG_OFF));
    Check(With(SYS_WATCHDOG_ON));
    Check(With(SYS_KEY_WAITING));
    Check(With(SYS_READ_KEY));
    char piece[64];
    Check(With(SYS_GET_COMMAND_LINE, reinterpret_cast<uint32_t>(piece), sizeof piece));
    const uint32_t file = Check(With(SYS_OPEN_FILE, reinterpret_cast<uint32_t>(pictureName)));
    SyscallParam read = With(SYS_READ_FILE, file, reinterpret_cast<uint32_t>(piece));
    read.count = sizeof piece;
    Check(read);
    Check(With(SYS_CLOSE_FILE, file));
    TvDirEntry entry;
    Check(With(SYS_GET_DIR_ENTRY, 0, reinterpret_cast<uint32_t>(&entry)));
    // The writing services, on a file of its own made, renamed and deleted
    // again; each must also have done its work, or its register check
    // would cover only the refusal's path.
    TvFileHandle handle = 0;
    ExpectDone(With(SYS_CREATE_FILE, reinterpret_cast<uint32_t>(newName), reinterpret_cast<uint32_t>(&handle)));
    SyscallParam write = With(SYS_WRITE_FILE, handle, reinterpret_cast<uint32_t>(message));
    write.count = 16;
    const uint32_t taken = Check(write);
    if (taken != write.count && !failed)
        Report(write, "bytes taken", taken, write.count);
    ExpectDone(With(SYS_CLOSE_FILE, handle));
    ExpectDone(With(SYS_RENAME_FILE, reinterpret_cast<uint32_t>(newName), reinterpret_cast<uint32_t>(otherName)));
    ExpectDone(With(SYS_DELETE_FILE, reinterpret_cast<uint32_t>(otherName)));
    Check(With(SYS_GET_FREE_SPACE));
    Check(With(SYS_SERVICE_COUNT));
    Check(With(0xFFFFFFFF));

    if (!failed) {
        TvText line = {};
        TvAppend(line, "REGS: ");
        TvAppendDecimal(line, calls);
        TvAppend(line, " calls, every register but EAX and the argument word kept\r\n");
        TvPrint(line.characters);
    }
    return 0;
}
