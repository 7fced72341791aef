// The scheduler: round-robin over every process's threads, driven by two
// hardware tasks, the timer task (IRQ 0, 50 times a second) and the yield
// task (KrnYield). Both pick the next thread, re-point THREAD_TSS_SEL at its
// TSS and return to it.
#pragma once

#include <stdint.h>

#include "hal/processor.h"
#include "ps/process.h"

constexpr uint32_t PS_TICK_MILLISECONDS = 1000 / HAL_TIMER_RATE_HZ;
static_assert(PS_TICK_MILLISECONDS * HAL_TIMER_RATE_HZ == 1000, "a tick is a whole number of milliseconds");

void KrnSleep(uint32_t milliseconds);
uint32_t PskGetTickCount();
uint32_t PskTicksToMilliseconds(uint32_t ticks);
uint32_t PskSetWatchdog(uint32_t on);
