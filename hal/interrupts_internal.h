// The interrupt descriptor table, built at start-up from a compact
// definition table, and the handlers behind its interrupt gates: for the
// processor layer's sources and the tests.
#pragma once

#include <stdint.h>

#include "hal/interrupts.h"

constexpr uint32_t HAL_IDT_GATES = 64;
constexpr uint16_t HAL_INTERRUPT_GATE = 0x8E00; // present, DPL 0, 32-bit interrupt gate
constexpr uint16_t HAL_TASK_GATE = 0x8500;      // present, DPL 0, task gate

// The 32-bit target of a record: the handler of an interrupt gate, or the
// TSS selector (low 16 bits) of a task gate. Zero ends the table.
union HalpInterruptTarget {
    void (*handler)();
    uint32_t value;
};
static_assert(sizeof(HalpInterruptTarget) == 4, "the target field is 32 bits");

// One record of the definition table: 7 bytes, no gaps.
struct HalpInterruptRecord {
    uint8_t vector;
    HalpInterruptTarget target;
    uint16_t attribute; // bytes 4-5 of the gate: 0x00, then the access byte
} __attribute__((packed));
static_assert(sizeof(HalpInterruptRecord) == 7, "definition records are 7 bytes");

struct HalpIdtRegister {
    uint16_t limit;
    uint32_t base;
} __attribute__((packed));
static_assert(sizeof(HalpIdtRegister) == 6, "a pseudo-descriptor is 6 bytes");

extern HalpInterruptRecord HalpInterruptTable[];
extern uint8_t HalpIdt[HAL_IDT_GATES][8];
extern HalpIdtRegister HalpIdtPseudoDescriptor;

uint32_t HalpStartIntService();

// What happens after an open fault vector (divide error, bounds, device not
// available, coprocessor overrun, invalid TSS, segment not present, stack,
// page fault, floating point, alignment check, machine check) has printed
// its name (message): the one place that decides it.
extern "C" [[noreturn]] void HalpAfterFault(uint32_t vector, const char* message);

// The handlers (interrupt_stubs.S). Entered only by the processor.
extern "C" {
void Halp_ECT_DivideByZero();
void Halp_ECT_DebugException();
void Halp_ECT_NMI();
void Halp_ECT_Breakpoint();
void Halp_ECT_INTO();
void Halp_ECT_BOUNDS();
void Halp_ECT_InvaildOpcode();
void Halp_ECT_DeviceNotAvailable();
void Halp_ECT_DoubleFault();
void Halp_ECT_CoprocessorOverrun();
void Halp_ECT_InvalidTSS();
void Halp_ECT_SegmentNotPresent();
void Halp_ECT_StackException();
void Halp_ECT_GeneralProtection();
void Halp_ECT_PageFault();
void Halp_ECT_FloatingPointError();
void Halp_ECT_AlignmentCheck();
void Halp_ECT_MachineCheck();
void Halp_IRQ_Keyboard();
void Halp_IRQ_ReqFromSlave8259();
void Halp_IRQ_COM2();
void Halp_IRQ_COM1();
void Halp_IRQ_LPT2();
void Halp_IRQ_FloppyDisk();
void Halp_IRQ_LPT1();
void Halp_IRQ_CMOSClock();
void Halp_IRQ_VGA();
void Halp_IRQ_Line10();
void Halp_IRQ_Line11();
void Halp_IRQ_Mouse();
void Halp_IRQ_MathCoprocessor();
void Halp_IRQ_HardDrive();
void Halp_IRQ_Line15();

// The body of the handler of a line without a driver (line 0-15, message
// its name): prints the name, takes a waiting mouse byte on line 12 and
// ends the interrupt at the 8259s. A spurious IRQ 7 or 15 (its in-service
// bit clear) prints nothing and gets no end of interrupt, but for the
// master's of a spurious IRQ 15.
void HalpHandleStrayInterrupt(uint32_t line, const char* message);

// The name messages, one for each handler that prints its name, in vector
// order; and the stack pointers at entry of two handlers, kept so that the
// words the processor pushed can be read.
extern const char* HalpHandlerNames[];
extern uint32_t HalpBreakpointEntryStack;
extern uint32_t HalpGeneralProtectionEntryStack;
}
