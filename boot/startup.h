// The start-up sequence and the small routines of the kernel core.
#pragma once

#include <stdint.h>

extern "C" uint32_t KrnMain();
uint32_t KrnInitializeKernel();
uint32_t KrnInitializeDisplay();
[[noreturn]] void KrnHaltSystem(const char* message);
void KrnYield();

// One start-up step: a function returning 1 on success and 0 on failure,
// and what is printed (or, in KrnMain's table, handed to KrnHaltSystem)
// when it fails. A table ends with a step whose function is null.
struct KrnStartupStep {
    uint32_t (*run)();
    const char* failureMessage;
};

// The three start-up tables (startup_steps.cpp). Each subsystem adds its
// own step in its place.
extern const KrnStartupStep KrnpMainSteps[];
extern const KrnStartupStep KrnpKernelSteps[];
extern const KrnStartupStep KrnpDisplaySteps[];
