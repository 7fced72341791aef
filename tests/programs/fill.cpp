// FILL: writes a pattern over the last 256-byte slot of SMALL's file, for
// SMALL to find. Its own image must end before that slot.
#include "slot.h"
#include "tavrina.h"

extern "C" char __program_file_end[];

int main()
{
    if (reinterpret_cast<uint32_t>(__program_file_end) > SLOT_START) {
        TvPrint("FILL: too large, the slot holds its own image\r\n");
        return 0;
    }
    for (uint32_t address = SLOT_START; address < SLOT_END; address++)
        *SlotByte(address) = SlotPattern(address);
    TvPrint("FILL: 0x101100 to 0x101200 filled\r\n");
    return 0;
}
