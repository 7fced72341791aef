// The system-call interface. Its stack is allocated with the call gate;
// until then there is none, and threads created before get an ESP0 of
// 0xFFFF, which nothing ever loads: every thread runs at privilege level 0.
#include "sys/syscall.h"

#include "boot/sections.h"

namespace {
constexpr uint32_t SYSCALL_STACK_BYTES = 0x10000;
KRN_IN_DATA void* SyspSyscallStack = nullptr;
} // namespace

void* SysGetSyscallStack()
{
    return SyspSyscallStack;
}

uint32_t SysGetSyscallStackSize()
{
    return SYSCALL_STACK_BYTES;
}
