// The two routines of the kernel core that every layer calls: giving up
// the processor while waiting, and stopping the system for good. They sit
// here, below everything, so that a driver or the task manager need not
// include the start-up sequence that sits above them all.
#pragma once

// (A C name: the start-up context's resumption calls it from assembly.)
extern "C" [[noreturn]] void KrnHaltSystem(const char* message);
// Software interrupt 0x30: returns once the calling thread has been
// scheduled again.
void KrnYield();
