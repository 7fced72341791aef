// The call gate and the system-call stack.
#include "sys/syscall.h"
#include "sys/syscall_internal.h"

#include "boot/gdt.h"
#include "boot/machine.h"
#include "console/format.h"
#include "mm/memory.h"

namespace {

constexpr uint32_t GATE_SLOT = SYSCALL_GATE_SEL / 8;
constexpr uint8_t GATE_PARAMETERS = 1;

} // namespace

uint32_t SysInitializeSyscall()
{
    if (SyspSetupSysCallgate() == 0) {
        KrnPrintf("SyspSetupSysCallgate() returned an error.\r\n");
        return 0;
    }
    SyspSyscallStack = MmkAllocateMemory(SysGetSyscallStackSize());
    return SyspSyscallStack != nullptr ? 1 : 0;
}

uint32_t SyspSetupSysCallgate()
{
    HalCriticalSection guard;
    KrnGdt.descriptors[GATE_SLOT].gate = KrnMakeGate(
        KERNEL_CODE_SEL, reinterpret_cast<uint32_t>(SyspDispatchSyscall), KRN_CALL_GATE_DPL3, GATE_PARAMETERS);
    return 1;
}
