// The system-call interface: one call gate (selector 0x48) through which
// programs reach 24 kernel services.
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
    SYS_HELD_FILE = 2, // the resource is the file's slot (sys/files.cpp)
};
// 0 when there is no room to record it.
uint32_t SysHoldResource(uint32_t kind, void* resource);
// 1 when it was recorded (and is no longer), 0 when the program never held it.
uint32_t SysDropResource(uint32_t kind, void* resource);
void SysReleaseResources();

// What a service may take from a program (sys/held.cpp). Each service
// checks its arguments with these before it reads or writes anything, and
// a call that fails a check does nothing and gives the service's failure
// result. A buffer of size bytes that the kernel reads or writes: not
// null, not wrapping past 4 GB, and wholly inside the program's memory
// (the program area up to the top of its stack), the video memory window
// (0xA0000-0xBFFFF), or the palette or pixels of a bitmap the program
// holds. Size 0 still needs an address inside one of them (not its end).
bool SysIsProgramBuffer(uint32_t address, uint32_t size);
// A text that ends, within at most maxLength characters, with its zero
// terminator, every byte of it in one such buffer.
bool SysIsProgramString(uint32_t address, uint32_t maxLength);
// A bitmap the running program holds: loaded by it and not yet freed.
bool SysIsHeldBitmap(uint32_t address);

// The files and the command line of the running program (sys/files.cpp).
// The text after the program's name, for SYS_GET_COMMAND_LINE (null: none);
// the loader sets it before the program starts and clears it after.
void SysSetCommandLine(const char* text);
// Closes a file a program still held when it ended.
void SysCloseHeldFile(void* slot);
void SyspGetCommandLine(SyscallParam* block);
void SyspOpenFile(SyscallParam* block);
void SyspReadFile(SyscallParam* block);
void SyspCloseFile(SyscallParam* block);
void SyspGetDirEntry(SyscallParam* block);
// The count of opens that numbers the file handles; host tests set it to
// reach its wrap.
extern uint32_t SyspOpenCount;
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
