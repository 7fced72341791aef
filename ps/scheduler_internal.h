// The scheduler's own counters, its step and the entries of its tasks and
// the idle thread: for the task manager's sources and the tests.
#pragma once

#include "ps/scheduler.h"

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
