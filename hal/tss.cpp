// Task-state segments and their descriptors. Every edit happens with
// interrupts disabled, so that no task switch runs through a half-written
// descriptor.
#include "hal/tss.h"
#include "hal/tss_internal.h"

#include "boot/gdt.h"
#include "boot/machine.h"
#include "console/string_routines.h"
#include "sys/syscall.h"

namespace {

constexpr uint8_t BUSY_BIT = KRN_TSS_BUSY ^ KRN_TSS_AVAILABLE;

KrnSegmentDescriptor& HalpDescriptor(uint16_t selector)
{
    // The requested-privilege and table bits are dropped.
    return KrnGdt.descriptors[(selector / 8) % KRN_GDT_SLOTS].segment;
}

} // namespace

uint32_t HalSetTssDescriptor(uint32_t base, uint32_t limit, uint16_t selector, uint32_t busy)
{
    HalCriticalSection guard;
    // Byte granularity, no other flag.
    HalpDescriptor(selector) = KrnMakeSegmentDescriptor(base, limit, busy ? KRN_TSS_BUSY : KRN_TSS_AVAILABLE, 0);
    return 1;
}

void HalSetTssBusy(uint16_t selector, uint32_t busy)
{
    HalCriticalSection guard;
    KrnSegmentDescriptor& descriptor = HalpDescriptor(selector);
    if (busy)
        descriptor.access |= BUSY_BIT;
    else
        descriptor.access &= static_cast<uint8_t>(~BUSY_BIT);
}

uint32_t HalSetTaskLink(HalTss* tss, uint16_t selector)
{
    HalCriticalSection guard;
    tss->eflags |= HAL_FLAGS_NT;
    tss->previousTaskLink = selector;
    return 1;
}

uint32_t HalpPushIretFrame(HalTss* tss)
{
    {
        // The frame a same-privilege interrupt would leave: EIP lowest.
        HalCriticalSection guard;
        uint32_t* stack = reinterpret_cast<uint32_t*>(tss->esp);
        *--stack = tss->eflags;
        *--stack = tss->cs;
        *--stack = tss->eip;
        tss->esp = reinterpret_cast<uint32_t>(stack);
    }
    // Every thread is reached by a task return to this selector, which the
    // processor performs only into a busy task.
    HalSetTssBusy(THREAD_TSS_SEL, 1);
    return 1;
}

uint32_t HalInitializeTss(HalTss* tss, uint32_t kernel, uint32_t entry, uint32_t stackBase, uint32_t stackSize)
{
    KrnFillMemory(tss, 0, sizeof *tss);
    const uint32_t flags = HalReadFlags() | HAL_FLAGS_IF;
    const uint16_t code = kernel ? KERNEL_CODE_SEL : (USER_CODE_SEL | 3);
    const uint16_t data = kernel ? KERNEL_DATA_SEL : (USER_DATA_SEL | 3);
    tss->cs = code;
    tss->ss = tss->ds = tss->es = tss->fs = tss->gs = data;
    tss->eflags = flags;
    tss->eip = entry;
    // The last byte of the stack, not its end; the frame lowers it by 12.
    tss->esp = stackBase + stackSize - 1;
    tss->ss0 = KERNEL_DATA_SEL;
    tss->esp0 = reinterpret_cast<uint32_t>(SysGetSyscallStack()) + SysGetSyscallStackSize() - 1;
    return HalpPushIretFrame(tss);
}
