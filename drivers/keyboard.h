// The keyboard driver.
#pragma once

// The interrupt routine of IRQ 1, called by the interrupt stub with
// interrupts disabled. (A C name: the stub calls it.)
extern "C" void KbdpHandleInterrupt();
