// The processor's 8-byte descriptors as records: a segment descriptor (code,
// data, task-state segment) and a gate (interrupt, task, call). Every table
// entry of the system is built or edited through these, never byte by byte.
#pragma once

#include <stdint.h>

struct KrnSegmentDescriptor {
    uint16_t limitLow;      // limit bits 0-15
    uint16_t baseLow;       // base bits 0-15
    uint8_t baseMiddle;     // base bits 16-23
    uint8_t access;         // present, privilege level, type
    uint8_t limitHighFlags; // limit bits 16-19, then AVL, L, D/B and G
    uint8_t baseHigh;       // base bits 24-31
} __attribute__((packed));
static_assert(sizeof(KrnSegmentDescriptor) == 8, "a segment descriptor is 8 bytes");
static_assert(__builtin_offsetof(KrnSegmentDescriptor, baseLow) == 2 &&
                  __builtin_offsetof(KrnSegmentDescriptor, baseMiddle) == 4 &&
                  __builtin_offsetof(KrnSegmentDescriptor, access) == 5 &&
                  __builtin_offsetof(KrnSegmentDescriptor, limitHighFlags) == 6 &&
                  __builtin_offsetof(KrnSegmentDescriptor, baseHigh) == 7,
              "the processor's order of a segment descriptor's fields");

struct KrnGateDescriptor {
    uint16_t offsetLow;     // target offset bits 0-15 (0 in a task gate)
    uint16_t selector;      // the target's code segment, or a task gate's TSS
    uint8_t parameterCount; // call gates: doublewords copied on a stack change
    uint8_t access;         // present, privilege level, type
    uint16_t offsetHigh;    // target offset bits 16-31
} __attribute__((packed));
static_assert(sizeof(KrnGateDescriptor) == 8, "a gate is 8 bytes");
static_assert(__builtin_offsetof(KrnGateDescriptor, selector) == 2 &&
                  __builtin_offsetof(KrnGateDescriptor, parameterCount) == 4 &&
                  __builtin_offsetof(KrnGateDescriptor, access) == 5 &&
                  __builtin_offsetof(KrnGateDescriptor, offsetHigh) == 6,
              "the processor's order of a gate's fields");

// One slot of the descriptor table: whichever kind it holds.
union KrnDescriptor {
    KrnSegmentDescriptor segment;
    KrnGateDescriptor gate;
    uint8_t bytes[8];
};
static_assert(sizeof(KrnDescriptor) == 8, "descriptor slots are 8 bytes");

// Access bytes of the system descriptors that more than one place writes.
constexpr uint8_t KRN_TSS_AVAILABLE = 0x89;  // present, DPL 0, 32-bit TSS
constexpr uint8_t KRN_TSS_BUSY = 0x8B;
constexpr uint8_t KRN_CALL_GATE_DPL3 = 0xEC; // present, DPL 3, 32-bit call gate

// flags: the high nibble of byte 6 (G, D/B, L, AVL from bit 3 down).
constexpr KrnSegmentDescriptor KrnMakeSegmentDescriptor(uint32_t base, uint32_t limit, uint8_t access,
                                                        uint8_t flags)
{
    return {static_cast<uint16_t>(limit), static_cast<uint16_t>(base), static_cast<uint8_t>(base >> 16), access,
            static_cast<uint8_t>((limit >> 16 & 0x0F) | flags << 4), static_cast<uint8_t>(base >> 24)};
}

constexpr KrnGateDescriptor KrnMakeGate(uint16_t selector, uint32_t offset, uint8_t access, uint8_t parameterCount)
{
    return {static_cast<uint16_t>(offset), selector, parameterCount, access, static_cast<uint16_t>(offset >> 16)};
}
