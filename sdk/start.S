/*
 * The start of every program: its 4 KB header and the code at its entry.
 *
 * The loader copies the file to 0x100000 and starts a thread at 0x101000
 * with ESP 0x1FFFF3, the word there being the entry address itself. It
 * clears nothing: memory after the file holds what an earlier program left
 * there, so the zero-initialised data is cleared here before main runs.
 * A program ends only through SYS_EXIT; a return from main leads there.
 */
#include "tavrina_interface.h"

    .section .note.GNU-stack, "", @progbits

/*
 * The header, file bytes 0 to 0xFFF. The loader does not read it; it tells
 * a person (or a tool) what the file is. The rest of the 4 KB is zero.
 *   +0   16 bytes  "Tavrina program" and a zero
 *   +16  32 bits   header version, 1
 *   +20  32 bits   load address, 0x100000
 *   +24  32 bits   entry address, 0x101000
 *   +28  32 bits   file size in bytes
 *   +32  32 bits   end of the program's memory (image and zero-initialised data)
 */
    .section .program_header, "a"
    .globl  TvProgramHeader
TvProgramHeader:
    .ascii  "Tavrina program\0"
    .long   1
    .long   0x100000
    .long   _start
    .long   __program_file_end - 0x100000
    .long   __bss_end

    .section .text.start, "ax"
    .code32
    .globl  _start
    .type   _start, @function
_start:
    cld
    andl    $-16, %esp              /* the loader's stack pointer is not aligned */
    movl    $__bss_start, %edi
    movl    $__bss_end, %ecx
    subl    %edi, %ecx
    xorl    %eax, %eax
    rep stosb
    call    main
    /* A parameter block of SYS_EXIT on the stack: the service reads only its number. */
    subl    $28, %esp
    pushl   $0
    pushl   %esp
    lcall   $TV_SYSCALL_GATE_SEL, $0
    ud2                             /* SYS_EXIT does not return */
    .size   _start, . - _start
