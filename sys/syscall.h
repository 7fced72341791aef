// The system-call interface: one call gate (selector 0x48) through which
// programs reach 19 kernel services.
#pragma once

#include <stdint.h>

// The service numbers, SYS_SERVICE_COUNT and the parameter block: the one
// interface the kernel shares with the programs.
#include "sdk/tavrina_interface.h"

uint32_t SysInitializeSyscall();

// What a program holds (sys/held.cpp): its services record each resource
// they hand out and strike off each one given back; the program loader
// releases the rest when the program has ended.
enum SysHeldKind : uint32_t {
    SYS_HELD_BITMAP = 1,
};
// 0 when there is no room to record it.
uint32_t SysHoldResource(uint32_t kind, void* resource);
// 1 when it was recorded (and is no longer), 0 when the program never held it.
uint32_t SysDropResource(uint32_t kind, void* resource);
void SysReleaseResources();
uint32_t SyspSetupSysCallgate();
// The stack on which system calls would run after a change of privilege,
// and its size. Null until the system-call interface has allocated it.
void* SysGetSyscallStack();
uint32_t SysGetSyscallStackSize();

// The gate's target (sys/dispatch.S): saves the registers, runs the
// service of the block's number through SyspServiceTable, loads EAX from
// SyspResultWord and returns with a near return that drops 4 bytes.
extern "C" void SyspDispatchSyscall();

using SysServiceRoutine = void (*)(SyscallParam* block);
// By service number, SYS_SERVICE_COUNT entries (services.cpp checks it).
extern "C" const SysServiceRoutine SyspServiceTable[];
// The one result word, shared by every call; services without a result
// leave it as the last one that stored a result set it.
extern "C" uint32_t SyspResultWord;
// The system-call stack; null until SysInitializeSyscall.
extern void* SyspSyscallStack;
