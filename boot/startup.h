// The start-up sequence: its three levels and their step tables.
#pragma once

#include <stdint.h>

#include "boot/steps.h"

extern "C" uint32_t KrnMain();
uint32_t KrnInitializeKernel();
uint32_t KrnInitializeDisplay();

