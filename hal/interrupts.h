// The interrupt table and its handlers. Everything about the table and the
// handlers is the processor layer's own (interrupts_internal.h); what other
// modules see is what a fault leaves behind for the program loader.
#pragma once

// The name message of the fault that ended the running program, or null
// (the program loader clears it before each program): the loader shows it
// again when the program had switched to graphics, where the fault's own
// print went to a text buffer nobody saw.
extern const char* HalProgramFaultMessage;
