// What FILL leaves in the program area and SMALL looks for: the last
// 256-byte slot of SMALL's file (0x1000 + 300 bytes: pieces of 256 bytes,
// the last one 44 bytes long) begins at 0x101100; its 44 bytes come from
// the file, the 212 after them keep what was there before.
#pragma once

#include <stdint.h>

constexpr uint32_t SLOT_START = 0x101100;
constexpr uint32_t SMALL_FILE_END = 0x100000 + 0x1000 + 300; // 0x10112C
constexpr uint32_t SLOT_END = SLOT_START + 256;

// Never zero, and different at each address of the slot.
constexpr uint8_t SlotPattern(uint32_t address)
{
    return static_cast<uint8_t>(0x80 | (address & 0x7F)) ^ static_cast<uint8_t>((address >> 7) & 1);
}

inline volatile uint8_t* SlotByte(uint32_t address)
{
    return reinterpret_cast<volatile uint8_t*>(address);
}
