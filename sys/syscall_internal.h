// The system-call interface's own parts: the held-resource records, the
// checks of what a program hands in, the services and the dispatcher's
// table and result word. For the interface's sources and the tests.
#pragma once

#include <stdint.h>

#include "sys/syscall.h"

// What a program holds (sys/held.cpp): its services record each resource
// they hand out and strike off each one given back; the program loader
// releases the rest when the program has ended (SysReleaseResources).
enum SysHeldKind : uint32_t {
    SYS_HELD_BITMAP = 1,
    SYS_HELD_FILE = 2, // the resource is the file's slot (sys/files.cpp)
};
// False when there is no room to record it.
[[nodiscard]] bool SysHoldResource(uint32_t kind, void* resource);
// True when it was recorded (and is no longer), false when the program
// never held it.
bool SysDropResource(uint32_t kind, void* resource);

// What a service may take from a program (sys/held.cpp). Each service
// checks its arguments with these before it reads or writes anything, and
// a call that fails a check does nothing and gives the service's failure
// result. A buffer of size bytes that the kernel reads or writes: not
// null, not wrapping past 4 GB, and wholly inside the program's memory
// (the program area up to the top of its stack), the video memory window
// (0xA0000-0xBFFFF), or the palette or pixels of a bitmap the program
// holds. Size 0 still needs an address inside one of them (not its end).
[[nodiscard]] bool SysIsProgramBuffer(uint32_t address, uint32_t size);
// A text that ends, within at most maxLength characters, with its zero
// terminator, every byte of it in one such buffer.
[[nodiscard]] bool SysIsProgramString(uint32_t address, uint32_t maxLength);
// A bitmap the running program holds: loaded by it and not yet freed.
[[nodiscard]] bool SysIsHeldBitmap(uint32_t address);

// Closes a file a program still held when it ended.
void SysCloseHeldFile(void* slot);
// The services of the files and the command line (sys/files.cpp).
void SyspGetCommandLine(SyscallParam* block);
void SyspOpenFile(SyscallParam* block);
void SyspReadFile(SyscallParam* block);
void SyspCloseFile(SyscallParam* block);
void SyspGetDirEntry(SyscallParam* block);
void SyspCreateFile(SyscallParam* block);
void SyspWriteFile(SyscallParam* block);
void SyspDeleteFile(SyscallParam* block);
void SyspRenameFile(SyscallParam* block);
void SyspGetFreeSpace(SyscallParam* block);
// The count of opens that numbers the file handles; host tests set it to
// reach its wrap.
extern uint32_t SyspOpenCount;
uint32_t SyspSetupSysCallgate();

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
