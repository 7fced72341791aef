// The bring-up's own steps, for the processor layer's sources and the
// tests.
#pragma once

#include "hal/processor.h"

uint32_t HalpInitializeProcessor();
uint32_t HalpEnableA20();
uint32_t HalpInitPIC();
uint32_t HalpInitSysTimer(uint8_t rate);
