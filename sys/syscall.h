// The system-call interface.
#pragma once

#include <stdint.h>

// The stack on which system calls run, and its size. Null until the
// system-call interface has allocated it.
void* SysGetSyscallStack();
uint32_t SysGetSyscallStackSize();
