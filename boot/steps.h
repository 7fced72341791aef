// Start-up steps: the failure chain that every level of start-up shares.
#pragma once

#include <stdint.h>

// One step: a function returning 1 on success and 0 on failure, and the
// line printed when it fails (its name followed by "() returned an
// error.\r\n"). A table ends with a step whose function is null.
struct KrnStartupStep {
    uint32_t (*run)();
    const char* failureMessage;
};

// Runs a table in order; at the first failure prints that step's line and
// returns false without running the rest, so a failure deep in start-up
// prints one line per level, innermost first.
[[nodiscard]] bool KrnRunSteps(const KrnStartupStep* steps);
