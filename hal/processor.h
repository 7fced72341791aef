// Processor bring-up: the A20 line, the interrupt controllers, the system
// timer and the interrupt table.
#pragma once

#include <stdint.h>

uint32_t HalInitializeHal();
uint32_t HalpInitializeProcessor();
uint32_t HalpEnableA20();
uint32_t HalpInitPIC();
uint32_t HalpInitSysTimer(uint8_t rate);

// The rate of the system timer: one tick every 20 ms.
constexpr uint8_t HAL_TIMER_RATE_HZ = 50;
