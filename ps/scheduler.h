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

extern uint32_t tickCount;
extern uint32_t watchdogOn;
// Activations of the yield task since start-up (wraps at 2^32): with
// tickCount, how often the scheduler runs, for the benchmark.
extern uint32_t PspYieldCount;
// How often the idle thread has halted the processor (wraps at 2^32).
extern uint32_t PspIdleHaltCount;

void PspSchedule();
PsThread* PspPickNextThread();
// (C names: the entries of the two tasks and the idle thread, for the debugger.)
extern "C" [[noreturn]] void PspTimerTask();
extern "C" [[noreturn]] void PspYieldTask();
extern "C" uint32_t PspIdleThread(uint32_t argument);
// One turn of the idle thread after a round of the others: it halts until
// the next interrupt when the work count is still *seen, and notes the
// count it goes on from.
void PspIdleTurn(uint32_t* seen);

void KrnSleep(uint32_t milliseconds);
uint32_t PskGetTickCount();
uint32_t PskTicksToMilliseconds(uint32_t ticks);
uint32_t PskSetWatchdog(uint32_t on);
