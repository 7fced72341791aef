// The graders' own program for the labs whose service fills a record a
// program passes (service 29), beside RECORD: HELDREC BYTES FILE loads the
// bitmap FILE and offers the service records of that size at the bitmap's
// palette and at its pixels. Both lie in the pool, which a program may
// hand the buffer services but which is not the program's memory. For
// each it prints the answer and how many of the record's bytes are still
// as they were. Then it offers two records that are wholly its own: one
// across 0x1F0000, where its stack's area begins, and one at an odd
// address, and prints their answers and words. Then it waits for a key.
#include "tavrina.h"

namespace {

constexpr uint32_t SERVICE = 29;
constexpr uint32_t MOST_BYTES = 32;

char line[64];
alignas(4) uint8_t odd[MOST_BYTES + 4];

// The edge between the program's image and data and its stack's area.
constexpr uint32_t STACK_AREA = 0x1F0000;

uint32_t Call(uint32_t address)
{
    SyscallParam block = TvBlock(SERVICE);
    block.first = address;
    return TvSystemCall(block);
}

void Answer(const char* what, uint32_t address, uint32_t answer)
{
    TvText text = {};
    TvAppend(text, what);
    TvAppend(text, " ");
    TvAppendHex(text, address, 8);
    TvAppend(text, " ");
    TvAppendDecimal(text, answer);
    TvAppend(text, "\r\n");
    TvPrint(text.characters);
}

// A record's words, read byte by byte: it may lie at any address.
void Words(const uint8_t* record, uint32_t bytes)
{
    TvText text = {};
    TvAppend(text, "WORDS");
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        const uint32_t word = record[i] | record[i + 1] << 8 | record[i + 2] << 16 |
                              static_cast<uint32_t>(record[i + 3]) << 24;
        TvAppend(text, " ");
        TvAppendHex(text, word, 8);
    }
    TvAppend(text, "\r\n");
    TvPrint(text.characters);
}

void Offer(const char* what, uint8_t* record, uint32_t bytes)
{
    uint8_t before[MOST_BYTES];
    for (uint32_t i = 0; i < bytes; i++)
        before[i] = record[i];
    const uint32_t answer = Call(reinterpret_cast<uint32_t>(record));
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
    Answer("SEAM", seam, Call(seam));
    Words(reinterpret_cast<const uint8_t*>(seam), bytes);
    Answer("ODD", reinterpret_cast<uint32_t>(odd + 1), Call(reinterpret_cast<uint32_t>(odd + 1)));
    Words(odd + 1, bytes);
    TvPrint("KEY");
    TvWaitForKey();
    TvPrint("\r\n");
    TvFreeBitmap(bitmap);
    return 0;
}
