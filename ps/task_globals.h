// The task manager's globals, declared here and nowhere else. Only the task
// manager's sources and its tests include this header: every other module
// asks through the accessors (PskGetCurrentThread, PskGetTickCount), so
// none of them reads a half-updated list or a thread pointer outside a
// critical section.
#pragma once

#include <stdint.h>

#include "ps/process.h"

extern uint32_t processCount;
extern uint32_t nextProcessId;
extern PsThread* currentThread;
extern PsProcess* processList;
// Timer ticks since start-up, 50 a second (wraps at 2^32).
extern uint32_t tickCount;
// 1 while the spinner in the top right corner turns.
extern uint32_t watchdogOn;
