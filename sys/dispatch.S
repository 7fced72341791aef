/*
 * SyspDispatchSyscall: the target of the call gate at selector 0x48.
 * A program's far call arrives here at privilege level 0, on its own
 * stack: the return address at ESP, its code selector at ESP + 4, the
 * address of its parameter block at ESP + 8. Every general register but
 * EAX comes back as it was; EAX is the shared result word. The near return
 * drops the code selector and leaves the argument for the caller.
 */
#include "sdk/tavrina_interface.h"

    .section .note.GNU-stack, "", @progbits
    .text
    .code32
    .globl  SyspDispatchSyscall
    .type   SyspDispatchSyscall, @function
/* [book:syscall-dispatch] */
SyspDispatchSyscall:
    pushal                              /* 32 bytes: the argument is now at ESP + 40 */
    movl    40(%esp), %eax              /* the parameter block */
    movl    (%eax), %ecx                /* its service number */
    cmpl    $SYS_SERVICE_COUNT - 1, %ecx
    ja      1f                          /* unsigned: numbers past the last do nothing */
    pushl   %eax
    call    *SyspServiceTable(, %ecx, 4)
    addl    $4, %esp
1:
    popal
    movl    SyspResultWord, %eax
    ret     $4
/* [/book:syscall-dispatch] */
    .size   SyspDispatchSyscall, . - SyspDispatchSyscall
