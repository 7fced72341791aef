// SMALL: a program file of exactly 0x1000 + 300 bytes (FILE_SIZE), padded
// with zeros from before 0x101100 on (the test checks that in SMALL.elf).
// It counts the bytes of its last 256-byte slot that came from the file
// (zero) and those after its end that kept FILL's pattern. It has no
// zero-initialised data: clearing it would wipe what it looks for.
#include "slot.h"
#include "tavrina.h"

namespace {

// The digits are written in place.
char line[] = "SMALL: ... loaded, ... kept\r\n";
constexpr uint32_t LOADED_DIGITS = 7;
constexpr uint32_t KEPT_DIGITS = 19;

void PutNumber(uint32_t at, uint32_t value)
{
    for (uint32_t i = 3; i > 0; i--, value /= 10)
        line[at + i - 1] = static_cast<char>('0' + value % 10);
}

} // namespace

int main()
{
    uint32_t loaded = 0;
    for (uint32_t address = SLOT_START; address < SMALL_FILE_END; address++)
        loaded += *SlotByte(address) == 0;
    uint32_t kept = 0;
    for (uint32_t address = SMALL_FILE_END; address < SLOT_END; address++)
        kept += *SlotByte(address) == SlotPattern(address);
    PutNumber(LOADED_DIGITS, loaded);
    PutNumber(KEPT_DIGITS, kept);
    TvPrint(line);
    return 0;
}
