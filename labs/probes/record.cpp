// The graders' own program for the labs whose service fills a record a
// program passes (service 29): RECORD BYTES calls it by its number,
// whatever the tree's SDK names it, with records of that size on both
// sides of each edge of the program's memory, at the kernel, in the video
// memory and at null, and prints every answer; for a record the service
// filled, its words (their order is the student's choice). Around its own
// record it keeps guard words, so that a service that writes more than
// the record shows. It then waits for a key, so that the grader can read
// the kernel's figures while nothing changes, and ends with SYS_EXIT: the
// record at the top of its stack covers main's return address.
#include "service29.h"

namespace {

constexpr uint32_t GUARD = 0x5AA5C33C;
constexpr uint32_t GUARD_WORDS = 4;
constexpr uint32_t MOST_WORDS = 8;

uint32_t mine[GUARD_WORDS + MOST_WORDS + GUARD_WORDS];
char line[16];

} // namespace

int main()
{
    TvGetCommandLine(line, sizeof line);
    uint32_t bytes = 0;
    for (const char* digit = line; *digit >= '0' && *digit <= '9'; digit++)
        bytes = bytes * 10 + static_cast<uint32_t>(*digit - '0');
    if (bytes == 0 || bytes % 4 != 0 || bytes > 4 * MOST_WORDS) {
        TvPrint("RECORD: give the record's size in bytes, a multiple of 4 up to 32\r\n");
        return 0;
    }
    const uint32_t words = bytes / 4;
    // Outside: below the program, straddling its start, straddling its
    // end, above it, wrapping past 4 GB, the kernel's data, null.
    const uint32_t outside[] = {0x00100000 - bytes, 0x000FFFFF, 0x00200000 - bytes + 1, 0x001FFFFF, 0x00200000,
                                0xFFFFFFF0, 0xFFFFFFFF, 0x00028000, 0x00000000};
    for (uint32_t address : outside)
        ProbeLine("OUT", address, ProbeCall(address));
    // The last row of the text screen, in the video memory window.
    ProbeLine("VIDEO", 0x000B8F00, ProbeCall(0x000B8F00));
    for (uint32_t& word : mine)
        word = GUARD;
    uint32_t* record = mine + GUARD_WORDS;
    ProbeLine("MINE", reinterpret_cast<uint32_t>(record), ProbeCall(reinterpret_cast<uint32_t>(record)));
    ProbeWords(record, words * 4);
    uint32_t guards = 0;
    for (uint32_t i = 0; i < sizeof mine / sizeof mine[0]; i++)
        guards += (i < GUARD_WORDS || i >= GUARD_WORDS + words) && mine[i] == GUARD;
    ProbeLine("GUARDS", sizeof mine / sizeof mine[0] - words, guards);
    // The first and the last bytes of the program's memory are its own.
    ProbeLine("FIRST", 0x00100000, ProbeCall(0x00100000));
    ProbeWords(reinterpret_cast<const void*>(0x00100000), words * 4);
    const uint32_t last = 0x00200000 - bytes;
    ProbeLine("LAST", last, ProbeCall(last));
    ProbeWords(reinterpret_cast<const void*>(last), words * 4);
    TvPrint("KEY");
    TvWaitForKey();
    TvPrint("\r\n");
    TvExit();
}
