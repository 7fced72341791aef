// The record keeping of processes and threads, for the task manager's
// sources and the tests.
#pragma once

#include "ps/process.h"

// (A C name, for the debugger and the tests: every function thread starts here.)
extern "C" [[noreturn]] void PspThreadStartup();

uint32_t PspAllocateProcessId();
uint32_t PspAllocateThreadId(PsProcess* process);
uint32_t PspLinkProcess(PsProcess* process);
uint32_t PspLinkThread(PsProcess* process, PsThread* thread);
