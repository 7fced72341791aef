// The start-up sequence's own tables, for startup.cpp, the steps' home
// and the tests.
#pragma once

#include "boot/startup.h"

// The three start-up tables (startup_steps.cpp). Each subsystem adds its
// own step in its place. In KrnMain's table the failure message is what is
// handed to KrnHaltSystem.
extern const KrnStartupStep KrnpMainSteps[];
extern const KrnStartupStep KrnpKernelSteps[];
extern const KrnStartupStep KrnpDisplaySteps[];
