// The call gate and the system-call stack.
#include "sys/syscall.h"

#include "boot/gdt.h"
#include "boot/machine.h"
#include "console/format.h"
#include "mm/memory.h"

namespace {

constexpr uint32_t GATE_SLOT = SYSCALL_GATE_SEL / 8;
constexpr uint8_t GATE_PARAMETERS = 1;
constexpr uint8_t GATE_ACCESS = 0xEC; // present, DPL 3, 32-bit call gate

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
    uint8_t* gate = KrnGdt.descriptors[GATE_SLOT];
    const uint32_t target = reinterpret_cast<uint32_t>(SyspDispatchSyscall);
    gate[4] = GATE_PARAMETERS;
    gate[5] = GATE_ACCESS;
    gate[2] = static_cast<uint8_t>(KERNEL_CODE_SEL);
    gate[3] = static_cast<uint8_t>(KERNEL_CODE_SEL >> 8);
    gate[0] = static_cast<uint8_t>(target);
    gate[1] = static_cast<uint8_t>(target >> 8);
    gate[6] = static_cast<uint8_t>(target >> 16);
    gate[7] = static_cast<uint8_t>(target >> 24);
    return 1;
}
