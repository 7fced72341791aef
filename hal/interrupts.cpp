// The interrupt descriptor table and its definition table.
#include "hal/interrupts.h"
#include "hal/interrupts_internal.h"

#include "boot/gdt.h"
#include "boot/machine.h"
#include "boot/sections.h"
#include "console/string_routines.h"

// Vectors 0x0F, 0x13-0x1F and 0x31-0x3F have no record: their gates stay
// not present. IRQ 10, 11 and 15 have gates of their own, so that a stray
// interrupt there is named like on every other line.
#define HAL_INTERRUPT(vector, handler) {vector, {handler}, HAL_INTERRUPT_GATE}
#define HAL_TASK(vector, selector) {vector, {.value = selector}, HAL_TASK_GATE}
HalpInterruptRecord HalpInterruptTable[] = {
    HAL_INTERRUPT(0x00, Halp_ECT_DivideByZero),
    HAL_INTERRUPT(0x01, Halp_ECT_DebugException),
    HAL_INTERRUPT(0x02, Halp_ECT_NMI),
    HAL_INTERRUPT(0x03, Halp_ECT_Breakpoint),
    HAL_INTERRUPT(0x04, Halp_ECT_INTO),
    HAL_INTERRUPT(0x05, Halp_ECT_BOUNDS),
    HAL_INTERRUPT(0x06, Halp_ECT_InvaildOpcode),
    HAL_INTERRUPT(0x07, Halp_ECT_DeviceNotAvailable),
    HAL_INTERRUPT(0x08, Halp_ECT_DoubleFault),
    HAL_INTERRUPT(0x09, Halp_ECT_CoprocessorOverrun),
    HAL_INTERRUPT(0x0A, Halp_ECT_InvalidTSS),
    HAL_INTERRUPT(0x0B, Halp_ECT_SegmentNotPresent),
    HAL_INTERRUPT(0x0C, Halp_ECT_StackException),
    HAL_INTERRUPT(0x0D, Halp_ECT_GeneralProtection),
    HAL_INTERRUPT(0x0E, Halp_ECT_PageFault),
    HAL_INTERRUPT(0x10, Halp_ECT_FloatingPointError),
    HAL_INTERRUPT(0x11, Halp_ECT_AlignmentCheck),
    HAL_INTERRUPT(0x12, Halp_ECT_MachineCheck),
    HAL_INTERRUPT(0x21, Halp_IRQ_Keyboard),         // IRQ 1
    HAL_INTERRUPT(0x22, Halp_IRQ_ReqFromSlave8259), // IRQ 2
    HAL_INTERRUPT(0x23, Halp_IRQ_COM2),             // IRQ 3
    HAL_INTERRUPT(0x24, Halp_IRQ_COM1),             // IRQ 4
    HAL_INTERRUPT(0x25, Halp_IRQ_LPT2),             // IRQ 5
    HAL_INTERRUPT(0x26, Halp_IRQ_FloppyDisk),       // IRQ 6
    HAL_INTERRUPT(0x27, Halp_IRQ_LPT1),             // IRQ 7
    HAL_INTERRUPT(0x28, Halp_IRQ_CMOSClock),        // IRQ 8
    HAL_INTERRUPT(0x29, Halp_IRQ_VGA),              // IRQ 9
    HAL_INTERRUPT(0x2A, Halp_IRQ_Line10),           // IRQ 10
    HAL_INTERRUPT(0x2B, Halp_IRQ_Line11),           // IRQ 11
    HAL_INTERRUPT(0x2C, Halp_IRQ_Mouse),            // IRQ 12
    HAL_INTERRUPT(0x2D, Halp_IRQ_MathCoprocessor),  // IRQ 13
    HAL_INTERRUPT(0x2E, Halp_IRQ_HardDrive),        // IRQ 14
    HAL_INTERRUPT(0x2F, Halp_IRQ_Line15),           // IRQ 15
    HAL_TASK(0x20, TIMER_TSS_SEL),                  // IRQ 0: the timer task
    HAL_TASK(0x30, YIELD_TSS_SEL),                  // KrnYield: the yield task
    {0, {.value = 0}, 0},
};
#undef HAL_INTERRUPT
#undef HAL_TASK

KRN_IN_DATA uint8_t HalpIdt[HAL_IDT_GATES][8];
KRN_IN_DATA HalpIdtRegister HalpIdtPseudoDescriptor;

uint32_t HalpStartIntService()
{
    KrnFillMemory(HalpIdt, 0, sizeof HalpIdt);
    for (uint32_t i = 0; i < HAL_IDT_GATES && HalpInterruptTable[i].target.value != 0; i++) {
        const HalpInterruptRecord& record = HalpInterruptTable[i];
        const bool taskGate = (record.attribute & HAL_TASK_GATE) == HAL_TASK_GATE;
        // A task gate's offsets stay zero; its selector is the TSS.
        const uint32_t offset = taskGate ? 0 : record.target.value;
        const uint16_t selector = taskGate ? static_cast<uint16_t>(record.target.value) : KERNEL_CODE_SEL;
        // The attribute is bytes 4 and 5 of the gate: 0x00, then the access byte.
        const KrnGateDescriptor gate = KrnMakeGate(selector, offset, static_cast<uint8_t>(record.attribute >> 8),
                                                   static_cast<uint8_t>(record.attribute));
        KrnCopyMemory(HalpIdt[record.vector % HAL_IDT_GATES], &gate, sizeof gate);
    }
    HalpIdtPseudoDescriptor.limit = sizeof HalpIdt - 1;
    HalpIdtPseudoDescriptor.base = reinterpret_cast<uint32_t>(HalpIdt);
    HalLoadIDT(&HalpIdtPseudoDescriptor);
    return 1;
}
