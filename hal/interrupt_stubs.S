/*
 * The handlers behind the interrupt gates. Every gate is an interrupt gate,
 * so interrupts are off while a handler runs and its IRET restores them.
 *
 * The handlers that print their name keep the message pointer in
 * HalpHandlerNames, one entry per handler in vector order; each handler
 * prints its own entry (a line without a driver through
 * HalpHandleStrayInterrupt, which leaves out spurious interrupts). They
 * leave the segment registers as they find them.
 */
#include "boot/memory_map.h"
#include "hal/pic8259.h"

    .section .note.GNU-stack, "", @progbits
    .code32

/* A handler's label, and its extent for the debugger and the tests. */
.macro BEGIN_HANDLER name
    .text
    .globl \name
    .type \name, @function
\name:
.endm

.macro END_HANDLER name
    .size \name, . - \name
.endm


/* The name message of a handler and its entry in HalpHandlerNames. */
.macro NAME_ENTRY name
    .pushsection .code_tables.handler_names, "a"
\name\()_message:
    .asciz "\name() \r\n"
    .popsection
    .pushsection .code_tables.handler_entries, "a"
\name\()_entry:
    .long \name\()_message
    .popsection
.endm

/* Saves the general registers and prints the handler's name. */
.macro PRINT_NAME name
    pushal
    pushl   \name\()_entry
    call    KrnPrintf
    addl    $4, %esp
.endm

/* Exceptions that report and return: debug, NMI, overflow. */
.macro RETURNING_EXCEPTION name
    NAME_ENTRY \name
    BEGIN_HANDLER \name
    PRINT_NAME \name
    popal
    iret
    END_HANDLER \name
.endm

/* Faults and aborts that cannot simply return (returning would run the
   faulting instruction again): print the name, then let HalpAfterFault
   decide. Where the processor pushes an error code it is dropped first, so
   that every such handler leaves the same frame (EIP, CS, EFLAGS) below
   the saved registers. */
.macro OPEN_FAULT name, vector, errorCode=0
    NAME_ENTRY \name
    BEGIN_HANDLER \name
.if \errorCode
    addl    $4, %esp
.endif
    PRINT_NAME \name
    pushl   \name\()_entry
    pushl   $\vector
    call    HalpAfterFault
    END_HANDLER \name
.endm

/* An interrupt line without a driver: HalpHandleStrayInterrupt
   (hal/stray_interrupts.cpp) prints the name and acknowledges the master,
   and for lines 8-15 then the slave, unless the 8259 made the interrupt up
   (a spurious IRQ 7 or 15); on line 12 it drops a mouse byte that would
   block the keyboard. In C++, so that the host tests can follow it. */
.macro STRAY_IRQ name, line
    NAME_ENTRY \name
    BEGIN_HANDLER \name
    pushal
    pushl   \name\()_entry
    pushl   $\line
    call    HalpHandleStrayInterrupt
    addl    $8, %esp
    popal
    iret
    END_HANDLER \name
.endm

/* A line with a driver: the full state is saved, the kernel's data
   selector loaded, the driver's routine called, the master acknowledged. */
.macro DRIVER_IRQ name, routine
    BEGIN_HANDLER \name
    pushal
    pushfl
    pushl   %ds
    pushl   %es
    pushl   %fs
    pushl   %gs
    movw    $0x10, %ax          /* KERNEL_DATA_SEL */
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %fs
    movw    %ax, %gs
    call    \routine
    pushl   $PIC_END_OF_INTERRUPT
    pushl   $PIC_MASTER_COMMAND_PORT
    call    HalWritePortByte
    addl    $8, %esp
    popl    %gs
    popl    %fs
    popl    %es
    popl    %ds
    popfl
    popal
    iret
    END_HANDLER \name
.endm

/* Spins for good (interrupts are already off): the end of a handler that
   stops the machine. */
.macro STOP name
1:
    jmp     1b
    END_HANDLER \name
.endm

    .pushsection .code_tables.handler_entries, "a"
    .globl  HalpHandlerNames
HalpHandlerNames:
    .popsection

/* In vector order, so that HalpHandlerNames is too. */
    OPEN_FAULT          Halp_ECT_DivideByZero, 0x00
    RETURNING_EXCEPTION Halp_ECT_DebugException
    RETURNING_EXCEPTION Halp_ECT_NMI

    /* Breakpoint: report the three words on top of the entry stack (for
       an INT 3 in kernel code: the return EIP, CS and EFLAGS) and stop. */
    BEGIN_HANDLER Halp_ECT_Breakpoint
    cli
    movl    %esp, HalpBreakpointEntryStack
    pushal
    movl    HalpBreakpointEntryStack, %eax
    pushl   8(%eax)
    pushl   4(%eax)
    pushl   (%eax)
    pushl   $breakpointFormat
    call    KrnPrintf
    STOP Halp_ECT_Breakpoint

    RETURNING_EXCEPTION Halp_ECT_INTO
    OPEN_FAULT          Halp_ECT_BOUNDS, 0x05

    /* Invalid opcode: print the name and stop. */
    NAME_ENTRY Halp_ECT_InvaildOpcode
    BEGIN_HANDLER Halp_ECT_InvaildOpcode
    PRINT_NAME Halp_ECT_InvaildOpcode
    STOP Halp_ECT_InvaildOpcode

    OPEN_FAULT          Halp_ECT_DeviceNotAvailable, 0x07

    /* Double fault: nothing can be trusted, not even the stack. Mark the
       whole screen with "#" in light grey on black, without the console,
       and stop. */
    BEGIN_HANDLER Halp_ECT_DoubleFault
    movl    $HAL_TEXT_BUFFER_ADDRESS, %edi
1:
    movw    $0x0723, (%edi)
    addl    $2, %edi
    cmpl    $HAL_TEXT_BUFFER_END, %edi
    jb      1b
    STOP Halp_ECT_DoubleFault

    OPEN_FAULT          Halp_ECT_CoprocessorOverrun, 0x09
    OPEN_FAULT          Halp_ECT_InvalidTSS, 0x0A, errorCode=1
    OPEN_FAULT          Halp_ECT_SegmentNotPresent, 0x0B, errorCode=1
    OPEN_FAULT          Halp_ECT_StackException, 0x0C, errorCode=1

    /* General protection: the name, then the error code, EIP and CS that
       the processor pushed; then stop. */
    NAME_ENTRY Halp_ECT_GeneralProtection
    BEGIN_HANDLER Halp_ECT_GeneralProtection
    movl    %esp, HalpGeneralProtectionEntryStack
    PRINT_NAME Halp_ECT_GeneralProtection
    movl    HalpGeneralProtectionEntryStack, %eax
    pushl   8(%eax)
    pushl   4(%eax)
    pushl   (%eax)
    pushl   $generalProtectionFormat
    call    KrnPrintf
    STOP Halp_ECT_GeneralProtection

    OPEN_FAULT          Halp_ECT_PageFault, 0x0E, errorCode=1
    OPEN_FAULT          Halp_ECT_FloatingPointError, 0x10
    OPEN_FAULT          Halp_ECT_AlignmentCheck, 0x11, errorCode=1
    OPEN_FAULT          Halp_ECT_MachineCheck, 0x12

    DRIVER_IRQ          Halp_IRQ_Keyboard, KbdpHandleInterrupt
    STRAY_IRQ           Halp_IRQ_ReqFromSlave8259, 2
    STRAY_IRQ           Halp_IRQ_COM2, 3
    STRAY_IRQ           Halp_IRQ_COM1, 4
    STRAY_IRQ           Halp_IRQ_LPT2, 5
    DRIVER_IRQ          Halp_IRQ_FloppyDisk, FddpHandleInterrupt
    STRAY_IRQ           Halp_IRQ_LPT1, 7
    STRAY_IRQ           Halp_IRQ_CMOSClock, 8
    STRAY_IRQ           Halp_IRQ_VGA, 9
    STRAY_IRQ           Halp_IRQ_Line10, 10
    STRAY_IRQ           Halp_IRQ_Line11, 11
    STRAY_IRQ           Halp_IRQ_Mouse, 12
    STRAY_IRQ           Halp_IRQ_MathCoprocessor, 13
    STRAY_IRQ           Halp_IRQ_HardDrive, 14
    STRAY_IRQ           Halp_IRQ_Line15, 15

    .section .rodata.handler_formats, "a"
breakpointFormat:
    .asciz  "bp, #1:0x%x, #2:0x%x, #3:0x%x \r\n"
generalProtectionFormat:
    .asciz  "gp, #1:0x%x, #2:0x%x, #3:0x%x \r\n"

    .data
    .globl  HalpBreakpointEntryStack, HalpGeneralProtectionEntryStack
    .balign 4
HalpBreakpointEntryStack:
    .long   0
HalpGeneralProtectionEntryStack:
    .long   0
