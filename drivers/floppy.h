// The floppy disk driver.
#pragma once

// The interrupt routine of IRQ 6, called by the interrupt stub with
// interrupts disabled. (A C name: the stub calls it.)
extern "C" void FddpHandleInterrupt();
