/*
 * KrnEntry: the first code byte of the kernel, at linear 0x21000.
 * The loader enters it in real mode with DS = 0x2000 and interrupts off.
 */
#include "boot/memory_map.h"

    .section .text.entry, "ax"
    .globl KrnEntry
    .code16
KrnEntry:
/* [book:boot-protected-mode] */
    lgdtl   KRN_DATA_ADDRESS - KRN_IMAGE_ADDRESS /* DS:0x8000: the pseudo-descriptor */
    movl    %cr0, %eax
    orl     $1, %eax            /* PE; paging stays off */
    movl    %eax, %cr0
    jmp     1f                  /* flush the prefetched real-mode bytes */
1:
    ljmpl   $0x08, $KRN_CODE_ADDRESS + KRN_PROTECTED_ENTRY_OFFSET /* KERNEL_CODE_SEL : KrnProtectedEntry */
/* [/book:boot-protected-mode] */

    /* The first 32-bit instruction must lie at 0x2101D: .org fails the
       build if the real-mode code above grows past it. */
    .org    KrnEntry + KRN_PROTECTED_ENTRY_OFFSET, 0x90
    .code32
    .globl KrnProtectedEntry
KrnProtectedEntry:
    movw    $0x10, %ax          /* KERNEL_DATA_SEL */
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %fs
    movw    %ax, %gs
    movw    %ax, %ss
    movl    $KRN_BOOT_STACK_TOP, %esp
    call    KrnMain
2:
    hlt
    jmp     2b

/*
 * The first 4 KB of the file. The kernel never reads them; they name the
 * file for a person looking at it with a hex dump.
 */
    .section .header, "a"
    .ascii  "Tavrina OS kernel image. Load at 0x20000, enter at 0x2000:0x1000 "
    .ascii  "in real mode with DS = 0x2000 and interrupts disabled.\r\n"
    .byte   0

    .section .note.GNU-stack, "", @progbits

/*
 * HalLeaveStartupContext(resumeMessage): the start-up context's last act.
 * IRET with NT set is a task return: the processor saves this context in
 * the start-up TSS and switches to the task of its previous-task link, the
 * idle thread. Nothing switches back; should anything ever resume this
 * context, it goes on at the call below, which halts with the message.
 * The message is pushed first, so that the instruction after the IRET is
 * that call and NT is the only flag that changes.
 */
    .text
    .code32
    .globl  HalLeaveStartupContext
    .type   HalLeaveStartupContext, @function
/* [book:task-leave-startup] */
HalLeaveStartupContext:
    pushl   4(%esp)
    pushfl
    orl     $0x4000, (%esp)
    popfl
    iret
    .globl  KrnpStartupResumed
KrnpStartupResumed:
    call    KrnHaltSystem
/* [/book:task-leave-startup] */
    .size   HalLeaveStartupContext, . - HalLeaveStartupContext
