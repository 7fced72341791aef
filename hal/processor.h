// Processor bring-up: the A20 line, the interrupt controllers, the system
// timer and the interrupt table.
#pragma once

#include <stdint.h>

#include "sdk/tavrina_interface.h"

uint32_t HalInitializeHal();

// The rate of the system timer, as the programs' interface fixes it.
constexpr uint8_t HAL_TIMER_RATE_HZ = TV_TICKS_PER_SECOND;
// The timer's input clock, and what its counter counts down from each tick.
constexpr uint32_t HAL_TIMER_INPUT_HZ = 1193180;
constexpr uint32_t HAL_TIMER_DIVISOR = HAL_TIMER_INPUT_HZ / HAL_TIMER_RATE_HZ;

// The system timer's counter now: from HAL_TIMER_DIVISOR down to 1 within
// each tick, for waits shorter than a tick.
uint32_t HalReadTimerCounter();
