// The system-call stack: allocated with the call gate. Threads created
// before it (the system process's) get an ESP0 of 0xFFFF, which nothing
// ever loads: every thread runs at privilege level 0.
#include "boot/sections.h"
#include "sys/syscall.h"
#include "sys/syscall_internal.h"

namespace {
constexpr uint32_t SYSCALL_STACK_BYTES = 0x10000;
} // namespace

KRN_IN_DATA void* SyspSyscallStack = nullptr;

void* SysGetSyscallStack()
{
    return SyspSyscallStack;
}

uint32_t SysGetSyscallStackSize()
{
    return SYSCALL_STACK_BYTES;
}
