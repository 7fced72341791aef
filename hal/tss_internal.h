// The TSS routine the task-state layer keeps to itself, for its sources and
// the tests.
#pragma once

#include "hal/tss.h"

uint32_t HalpPushIretFrame(HalTss* tss);
