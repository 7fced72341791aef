/*
 * RegsCall(block, set, seen): one system call with every general register
 * but EAX and ESP loaded from set (EBX ECX EDX ESI EDI EBP), and a guard
 * word above the pushed argument. seen receives, after the call:
 *   0-20  EBX ECX EDX ESI EDI EBP
 *   24    ESP minus its value right after the argument was pushed (0 expected)
 *   28    the argument word at ESP (the block's address expected)
 *   32    the guard word above it (REGS_GUARD expected)
 *   36    EAX
 * The registers are stored before any instruction could change them.
 */
#include "tavrina_interface.h"

    .section .note.GNU-stack, "", @progbits
    .set    REGS_GUARD, 0x6A09E667

    .bss
    .p2align 2
RegsSeen:   .long 0                 /* where to store */
RegsStack:  .long 0                 /* ESP right after the argument was pushed */
RegsEax:    .long 0

    .text
    .globl  RegsCall
    .type   RegsCall, @function
RegsCall:
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    20(%esp), %eax          /* block */
    movl    24(%esp), %ecx          /* set */
    movl    28(%esp), %edx          /* seen */
    movl    %edx, RegsSeen
    pushl   $REGS_GUARD
    pushl   %eax                    /* the argument word */
    movl    %esp, RegsStack
    movl    0(%ecx), %ebx
    movl    8(%ecx), %edx
    movl    12(%ecx), %esi
    movl    16(%ecx), %edi
    movl    20(%ecx), %ebp
    movl    4(%ecx), %ecx
    lcall   $TV_SYSCALL_GATE_SEL, $0
    movl    %eax, RegsEax
    movl    RegsSeen, %eax
    movl    %ebx, 0(%eax)
    movl    %ecx, 4(%eax)
    movl    %edx, 8(%eax)
    movl    %esi, 12(%eax)
    movl    %edi, 16(%eax)
    movl    %ebp, 20(%eax)
    movl    %esp, %ebx
    subl    RegsStack, %ebx
    movl    %ebx, 24(%eax)
    movl    (%esp), %ebx
    movl    %ebx, 28(%eax)
    movl    4(%esp), %ebx
    movl    %ebx, 32(%eax)
    movl    RegsEax, %ebx
    movl    %ebx, 36(%eax)
    /* Whatever the call did to ESP, the saved registers lie above this. */
    movl    RegsStack, %esp
    addl    $8, %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    movl    RegsEax, %eax
    ret
    .size   RegsCall, . - RegsCall
