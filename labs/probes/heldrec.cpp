// The graders' own program for the labs whose service fills a record a
// program passes (service 29), beside RECORD: HELDREC BYTES FILE loads the
// bitmap FILE and offers the service records of that size at the bitmap's
// palette and at its pixels. Both lie in the pool, which a program may
// hand the buffer services but which is not the program's memory. For
// each it prints the answer and how many of the record's bytes are still
// as they were. Then it offers two records that are wholly its own: one
// across 0x1F0000, where its stack's area begins, and one at an odd
// address, and prints their answers and words. Then it waits for a key.
#include "service29.h"

namespace {

constexpr uint32_t MOST_BYTES = 32;

char line[64];
alignas(4) uint8_t odd[MOST_BYTES + 4];

// The edge between the program's image and data and its stack's area.
constexpr uint32_t STACK_AREA = 0x1F0000;

void Offer(const char* what, uint8_t* record, uint32_t bytes)
{
    uint8_t before[MOST_BYTES];
    for (uint32_t i = 0; i < bytes; i++)
        before[i] = record[i];
    const uint32_t answer = ProbeCall(reinterpret_cast<uint32_t>(record));
    uint32_t kept = 0;
    for (uint32_t i = 0; i < bytes; i++)
        kept += record[i] == before[i];
    TvText text = {};
    TvAppend(text, what);
    TvAppend(text, " ");
    TvAppendHex(text, reinterpret_cast<uint32_t>(record), 8);
    TvAppend(text, " ");
    TvAppendDecimal(text, answer);
    TvAppend(text, " ");
    TvAppendDecimal(text, kept);
    TvAppend(text, "\r\n");
    TvPrint(text.characters);
}

} // namespace

int main()
{
    TvGetCommandLine(line, sizeof line);
    uint32_t bytes = 0;
    char* name = line;
    for (; *name >= '0' && *name <= '9'; name++)
        bytes = bytes * 10 + static_cast<uint32_t>(*name - '0');
    while (*name == ' ')
        name++;
    if (bytes == 0 || bytes > MOST_BYTES || *name == '\0') {
        TvPrint("HELDREC: give the record's size in bytes, up to 32, and a bitmap file\r\n");
        return 0;
    }
    TvBitmap* bitmap = TvLoadBitmap(name);
    if (bitmap == nullptr) {
        TvPrint("NO BITMAP\r\n");
        return 0;
    }
    Offer("PALETTE", reinterpret_cast<uint8_t*>(bitmap->palette), bytes);
    Offer("PIXELS", bitmap->pixels, bytes);
    const uint32_t seam = STACK_AREA - 8;
    ProbeLine("SEAM", seam, ProbeCall(seam));
    ProbeWords(reinterpret_cast<const uint8_t*>(seam), bytes);
    ProbeLine("ODD", reinterpret_cast<uint32_t>(odd + 1), ProbeCall(reinterpret_cast<uint32_t>(odd + 1)));
    ProbeWords(odd + 1, bytes);
    TvPrint("KEY");
    TvWaitForKey();
    TvPrint("\r\n");
    TvFreeBitmap(bitmap);
    return 0;
}
