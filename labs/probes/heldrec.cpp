// The graders' own program for the labs whose service fills a record a
// program passes (service 29), beside RECORD: HELDREC BYTES FILE loads the
// bitmap FILE and offers the service records of that size at the bitmap's
// palette and at its pixels. Both lie in the pool, which a program may
// hand the buffer services but which is not the program's memory. For
// each it prints the answer and how many of the record's bytes are still
// as they were, then waits for a key.
#include "tavrina.h"

namespace {

constexpr uint32_t SERVICE = 29;
constexpr uint32_t MOST_BYTES = 32;

char line[64];

void Offer(const char* what, uint8_t* record, uint32_t bytes)
{
    uint8_t before[MOST_BYTES];
    for (uint32_t i = 0; i < bytes; i++)
        before[i] = record[i];
    SyscallParam block = TvBlock(SERVICE);
    block.first = reinterpret_cast<uint32_t>(record);
    const uint32_t answer = TvSystemCall(block);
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
    TvPrint("KEY");
    TvWaitForKey();
    TvPrint("\r\n");
    TvFreeBitmap(bitmap);
    return 0;
}
