// The start-up sequence and the small routines of the kernel core.
#pragma once

#include <stdint.h>

#include "boot/steps.h"

extern "C" uint32_t KrnMain();
uint32_t KrnInitializeKernel();
uint32_t KrnInitializeDisplay();
// (A C name: the start-up context's resumption calls it from assembly.)
extern "C" [[noreturn]] void KrnHaltSystem(const char* message);
void KrnYield();

// The three start-up tables (startup_steps.cpp). Each subsystem adds its
// own step in its place. In KrnMain's table the failure message is what is
// handed to KrnHaltSystem.
extern const KrnStartupStep KrnpMainSteps[];
extern const KrnStartupStep KrnpKernelSteps[];
extern const KrnStartupStep KrnpDisplaySteps[];
