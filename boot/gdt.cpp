// The global descriptor table, loaded once by KrnEntry and never reloaded.
#include "boot/gdt.h"

#include "boot/memory_map.h"

constexpr uint32_t KRN_GDT_ADDRESS = KRN_DATA_ADDRESS;

// First in the data section (the linker script places ".data.gdt" at 0x28000).
namespace {

// Flat 4 GB segments: page granularity, 32-bit.
constexpr uint8_t FLAT_FLAGS = 0xC; // G and D/B
constexpr uint32_t FLAT_LIMIT = 0xFFFFF;
// The user segments start at the program area; their limit is the layout's.
constexpr uint32_t USER_LIMIT = 0xF00FF;
constexpr uint8_t CODE_DPL0 = 0x9A; // present, DPL 0, code, readable
constexpr uint8_t DATA_DPL0 = 0x92; // present, DPL 0, data, writable
constexpr uint8_t CODE_DPL3 = 0xFA;
constexpr uint8_t DATA_DPL3 = 0xF2;
// A TSS of 104 bytes, available; the task manager points each at its TSS.
constexpr uint32_t TSS_LIMIT = 0x67;

constexpr KrnDescriptor Segment(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags)
{
    return {.segment = KrnMakeSegmentDescriptor(base, limit, access, flags)};
}

} // namespace

// First in the data section (the linker script places ".data.gdt" at 0x28000).
// [book:gdt-table]
__attribute__((section(".data.gdt"), used)) KrnGdtImage KrnGdt = {
    KRN_GDT_SLOTS * 8 - 1,
    KRN_GDT_ADDRESS + 8,
    0,
    {
        Segment(0, 0, 0, 0),                                        // 0x00 null
        Segment(0, FLAT_LIMIT, CODE_DPL0, FLAT_FLAGS),              // 0x08 kernel code: base 0, 4 GB
        Segment(0, FLAT_LIMIT, DATA_DPL0, FLAT_FLAGS),              // 0x10 kernel data and stack
        Segment(HAL_PROGRAM_AREA_ADDRESS, USER_LIMIT, CODE_DPL3, FLAT_FLAGS), // 0x18 user code
        Segment(HAL_PROGRAM_AREA_ADDRESS, USER_LIMIT, DATA_DPL3, FLAT_FLAGS), // 0x20 user data
        Segment(0, TSS_LIMIT, KRN_TSS_AVAILABLE, 0),                    // 0x28 TSS of the running thread
        Segment(0, TSS_LIMIT, KRN_TSS_AVAILABLE, 0),                    // 0x30 TSS of the start-up context
        Segment(0, TSS_LIMIT, KRN_TSS_AVAILABLE, 0),                    // 0x38 TSS of the timer task
        Segment(0, TSS_LIMIT, KRN_TSS_AVAILABLE, 0),                    // 0x40 TSS of the yield task
        {.gate = KrnMakeGate(0, 0, KRN_CALL_GATE_DPL3, 1)},         // 0x48 call gate: its target comes at start-up
    },
};
// [/book:gdt-table]
