// The system-call interface: one call gate (selector 0x48) through which
// programs reach 29 kernel services.
#pragma once

#include <stdint.h>

// The service numbers, SYS_SERVICE_COUNT and the parameter block: the one
// interface the kernel shares with the programs.
#include "sdk/tavrina_interface.h"

uint32_t SysInitializeSyscall();

// What a program holds: its services record each resource they hand out
// and strike off each one given back; the program loader releases the rest
// when the program has ended.
void SysReleaseResources();

// The command line of the running program (sys/files.cpp): the text after the program's name, for SYS_GET_COMMAND_LINE (null: none);
// the loader sets it before the program starts and clears it after.
void SysSetCommandLine(const char* text);

// The stack on which system calls would run after a change of privilege,
// and its size. Null until the system-call interface has allocated it.
void* SysGetSyscallStack();
uint32_t SysGetSyscallStackSize();
