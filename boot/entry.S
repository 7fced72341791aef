/*
 * KrnEntry: the first code byte of the kernel, at linear 0x21000.
 * The loader enters it in real mode with DS = 0x2000 and interrupts off.
 * In real mode it asks the BIOS for the memory map, then switches to
 * protected mode and calls KrnMain on the boot stack.
 */
#include "boot/memory_map.h"

    .section .text.entry, "ax"
    .globl KrnEntry
    .code16
KrnEntry:
    /* The real-mode part is longer than the room before the first 32-bit
       instruction: it lies after the 32-bit entry. Relative jumps and
       calls only, so any CS:IP that reaches 0x21000 will do. */
    jmp     KrnpRealModeEntry

    /* The first 32-bit instruction must lie at 0x2101D: .org fails the
       build if the code above grows past it. */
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

    .code16
KrnpRealModeEntry:
    /* A stack of the kernel's own for the BIOS: the 64 KB below the image,
       where the boot stack will be (SP 0: the first push lands at
       0x1FFFE). The loader's stack is not the kernel's to use. */
    movw    $(KRN_IMAGE_ADDRESS >> 4) - 0x1000, %ax
    movw    %ax, %ss
    xorw    %sp, %sp
    call    KrnpAskBiosMemory
    cli                         /* a BIOS call may have enabled interrupts */
/* [book:boot-protected-mode] */
    lgdtl   KRN_DATA_ADDRESS - KRN_IMAGE_ADDRESS /* DS:0x8000: the pseudo-descriptor */
    movl    %cr0, %eax
    orl     $1, %eax            /* PE; paging stays off */
    movl    %eax, %cr0
    jmp     1f                  /* flush the prefetched real-mode bytes */
1:
    ljmpl   $0x08, $KRN_CODE_ADDRESS + KRN_PROTECTED_ENTRY_OFFSET /* KERNEL_CODE_SEL : KrnProtectedEntry */
/* [/book:boot-protected-mode] */

/*
 * KrnpAskBiosMemory: asks INT 15h for the memory map three ways (E820,
 * E801, 88h) and keeps every answer in the record at
 * HAL_BIOS_MEMORY_MAP_ADDRESS (its layout: boot/memory_map.h). The memory
 * manager chooses among them; no answer at all leaves the record zero and
 * the memory manager probes. Keeps DS; uses ES for the record.
 */
    .set MAP, HAL_BIOS_MEMORY_MAP_ADDRESS
    .set SMAP, 0x534D4150       /* "SMAP", the E820 signature */
KrnpAskBiosMemory:
    pushw   %es
    xorw    %ax, %ax
    movw    %ax, %es
    movw    $MAP, %di
    movw    $HAL_BIOS_MEMORY_RECORDS / 2, %cx
    cld
    rep stosw                   /* the counts and flags start at zero */

    /* E820: one record a call, EBX carrying the BIOS's place in its list,
       until EBX comes back 0 or the carry says the list has ended. At most
       HAL_BIOS_MEMORY_MAX_RECORDS records: a BIOS that never says the end
       cannot keep the loop going. The count lives in the record, not in a
       register a BIOS might not keep. */
    xorl    %ebx, %ebx
3:
    imulw   $HAL_BIOS_MEMORY_RECORD_BYTES, %es:MAP + HAL_BIOS_MEMORY_E820_COUNT, %di
    addw    $MAP + HAL_BIOS_MEMORY_RECORDS, %di
    movl    $1, %es:20(%di)     /* "valid" where only 20 bytes come back */
    movl    $0xE820, %eax
    movl    $HAL_BIOS_MEMORY_RECORD_BYTES, %ecx
    movl    $SMAP, %edx
    int     $0x15
    jc      4f
    cmpl    $SMAP, %eax
    jne     4f
    cmpl    $20, %ecx           /* a record shorter than 20 bytes is not one */
    jb      5f
    incw    %es:MAP + HAL_BIOS_MEMORY_E820_COUNT
5:
    testl   %ebx, %ebx
    jz      4f
    cmpw    $HAL_BIOS_MEMORY_MAX_RECORDS, %es:MAP + HAL_BIOS_MEMORY_E820_COUNT
    jb      3b
4:

    /* E801: KB from 1 to 16 MB and 64 KB blocks above, in AX and BX or in
       CX and DX (BIOSes differ; the memory manager takes CX and DX when
       they are not zero). */
    movw    $0xE801, %ax
    xorw    %bx, %bx
    xorw    %cx, %cx
    xorw    %dx, %dx
    int     $0x15
    jc      6f
    movw    $1, %es:MAP + HAL_BIOS_MEMORY_E801_VALID
    movw    %ax, %es:MAP + HAL_BIOS_MEMORY_E801_AX
    movw    %bx, %es:MAP + HAL_BIOS_MEMORY_E801_AX + 2
    movw    %cx, %es:MAP + HAL_BIOS_MEMORY_E801_AX + 4
    movw    %dx, %es:MAP + HAL_BIOS_MEMORY_E801_AX + 6
6:
    /* 88h: KB above 1 MB, at most 64 MB. */
    movb    $0x88, %ah
    int     $0x15
    jc      7f
    movw    $1, %es:MAP + HAL_BIOS_MEMORY_EXTENDED_VALID
    movw    %ax, %es:MAP + HAL_BIOS_MEMORY_EXTENDED_KB
7:
    popw    %es
    ret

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
