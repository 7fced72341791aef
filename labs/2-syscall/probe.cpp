// The grader's own program for lab 2: it calls service 29 by its number,
// whatever the tree's SDK names it, with records on both sides of each
// edge of the program's memory and at addresses a service must never
// write, and prints every answer; for a record the service filled, its 20
// bytes as five words (the fields' order is the student's choice). Around
// its own record it keeps guard words, so that a service that writes more
// than 20 bytes shows. It then waits for a key, so that the grader can
// read the kernel's figures while nothing allocates, and ends with
// SYS_EXIT: the record at the top of its stack covers main's return
// address.
#include "tavrina.h"

namespace {

constexpr uint32_t SERVICE = 29;
constexpr uint32_t RECORD_BYTES = 20;
constexpr uint32_t GUARD = 0x5AA5C33C;

struct Guarded {
    uint32_t before[4];
    uint32_t record[5];
    uint32_t after[4];
};
Guarded mine;

uint32_t Call(uint32_t address)
{
    SyscallParam block = TvBlock(SERVICE);
    block.first = address;
    return TvSystemCall(block);
}

void Line(const char* what, uint32_t address, uint32_t answer)
{
    TvText line = {};
    TvAppend(line, what);
    TvAppend(line, " ");
    TvAppendHex(line, address, 8);
    TvAppend(line, " ");
    TvAppendDecimal(line, answer);
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

void Words(const uint32_t* words)
{
    TvText line = {};
    TvAppend(line, "WORDS");
    for (uint32_t i = 0; i < 5; i++) {
        TvAppend(line, " ");
        TvAppendHex(line, words[i], 8);
    }
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

} // namespace

int main()
{
    // Outside: below the program, straddling its start, straddling its
    // end, above it, wrapping past 4 GB, the kernel's data, the text
    // screen, null.
    const uint32_t outside[] = {0x000FFFEC, 0x000FFFFF, 0x001FFFED, 0x001FFFFF, 0x00200000,
                                0xFFFFFFF0, 0xFFFFFFFF, 0x00028000, 0x000B8F00, 0x00000000};
    for (uint32_t address : outside)
        Line("OUT", address, Call(address));
    for (uint32_t& word : mine.before)
        word = GUARD;
    for (uint32_t& word : mine.after)
        word = GUARD;
    Line("MINE", reinterpret_cast<uint32_t>(mine.record), Call(reinterpret_cast<uint32_t>(mine.record)));
    Words(mine.record);
    uint32_t guards = 0;
    for (uint32_t i = 0; i < 4; i++)
        guards += (mine.before[i] == GUARD) + (mine.after[i] == GUARD);
    Line("GUARDS", 8, guards);
    // The first and the last 20 bytes of the program's memory are its own.
    Line("FIRST", 0x00100000, Call(0x00100000));
    Words(reinterpret_cast<const uint32_t*>(0x00100000));
    const uint32_t last = 0x00200000 - RECORD_BYTES;
    Line("LAST", last, Call(last));
    Words(reinterpret_cast<const uint32_t*>(last));
    TvPrint("KEY");
    TvWaitForKey();
    TvPrint("\r\n");
    TvExit();
}
