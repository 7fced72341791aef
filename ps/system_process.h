// The system process: the start-up context's TSS, the timer and yield
// tasks, the idle thread and the two reapers that give ended threads and
// processes back to the pool.
#pragma once

#include <stdint.h>

#include "ps/process.h"

uint32_t PskInitializeProcessManager();
uint32_t PskDeleteThread(PsThread* thread);
