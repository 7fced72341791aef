// The 8253/8254 timer: its ports and the command bytes the kernel sends.
#pragma once

#include <stdint.h>

constexpr uint32_t PIT_CHANNEL0_PORT = 0x40;
constexpr uint32_t PIT_MODE_PORT = 0x43;
constexpr uint8_t PIT_CHANNEL0_RATE_GENERATOR = 0x34; // low then high byte, mode 2, binary
constexpr uint8_t PIT_CHANNEL0_LATCH = 0x00;          // hold the count for reading
