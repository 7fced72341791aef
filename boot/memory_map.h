/*
 * The physical memory map (no paging: physical = linear). Every fixed
 * address of the system is named here, once. Plain macros, so that the C++
 * sources, the assembly (boot sector, entry code, interrupt stubs) and the
 * linker script (through the preprocessor) all read the same numbers;
 * tools/harness/memory_map.py reads them for the image tools.
 */
#pragma once

/* The floppy's DMA buffer: one track side, 18 sectors of 512 bytes. */
#define HAL_DMA_BUFFER_ADDRESS 0x00000
#define HAL_DMA_BUFFER_BYTES 0x2400
/* The BIOS data area's diskette motor status (bit 0: drive A's motor on)
   and the motor-off countdown in timer ticks behind it, read once before
   the first DMA transfer lays the buffer over them. */
#define HAL_BIOS_MOTOR_STATUS_ADDRESS 0x43F
#define HAL_BIOS_MOTOR_COUNTDOWN_ADDRESS 0x440
/* Free memory between the DMA buffer and the boot stack: while a print
   scrolls the screen, the console's work copy of it (4,000 bytes) and the
   screen as the print found it (the 4,000 bytes after). */
#define HAL_CONSOLE_WORK_ADDRESS 0x3000
#define HAL_CONSOLE_WORK_BYTES 8000
/* The boot stack grows down from here, below the image; only start-up uses it. */
#define KRN_BOOT_STACK_TOP 0x1FFFF

/* What the BIOS says about memory, asked by the kernel's real-mode entry
   before the switch to protected mode and read once by the memory
   manager; below where the boot sector lay (done by then), far below the
   boot stack's top. All three INT 15h calls are asked; each answer is kept:
     +0  16 bits: E820 records kept (0: E820 not answered)
     +2  16 bits: 1 if E801 answered, then AX, BX, CX, DX from +4
     +12 16 bits: 1 if 88h answered, then AX (KB above 1 MB) at +14
     +16 the E820 records, 24 bytes each: base (64 bits), length (64 bits),
         type, extended attributes (1 where the BIOS gives only 20 bytes) */
#define HAL_BIOS_MEMORY_MAP_ADDRESS 0x7000
#define HAL_BIOS_MEMORY_E820_COUNT 0
#define HAL_BIOS_MEMORY_E801_VALID 2
#define HAL_BIOS_MEMORY_E801_AX 4
#define HAL_BIOS_MEMORY_EXTENDED_VALID 12
#define HAL_BIOS_MEMORY_EXTENDED_KB 14
#define HAL_BIOS_MEMORY_RECORDS 16
#define HAL_BIOS_MEMORY_RECORD_BYTES 24
#define HAL_BIOS_MEMORY_MAX_RECORDS 32
#define HAL_BIOS_MEMORY_MAP_BYTES 784

/* The kernel image: file byte N at KRN_IMAGE_ADDRESS + N. The fixed image
   first, each of its regions at its place; then the high region, where the
   kernel grows: code, read-only data and data, then its zero area. */
#define KRN_IMAGE_ADDRESS 0x20000     /* a 4 KB header, never read by the kernel */
#define KRN_CODE_ADDRESS 0x21000      /* KrnEntry; the code and its tables */
#define KRN_PROTECTED_ENTRY_OFFSET 0x1D /* the first 32-bit instruction, from KrnEntry */
#define KRN_RODATA_ADDRESS 0x27000    /* messages and format strings */
#define KRN_DATA_ADDRESS 0x28000      /* the GDT pseudo-descriptor first */
#define KRN_ZERO_AREA_ADDRESS 0x2A000 /* zero bytes in the file */
#define KRN_IMAGE_END 0x2D000         /* the end of the fixed image */
#define KRN_HIGH_ADDRESS 0x2D000      /* the high region's code, read-only data, data */
#define KRN_HIGH_ZERO_ADDRESS 0x3D000 /* not in the file: zeroed by the boot loader */
#define KRN_HIGH_END 0x45000          /* free memory above, up to the BIOS's data */

/* The VGA: the frame buffer of 320x200x256 and the 80x25 text buffer. */
#define HAL_FRAME_BUFFER_ADDRESS 0xA0000
#define HAL_TEXT_BUFFER_ADDRESS 0xB8000
#define HAL_TEXT_BUFFER_END 0xB8FA0

/* The program area: the image, its first instruction, its stack. */
#define HAL_PROGRAM_AREA_ADDRESS 0x100000
#define PS_PROGRAM_ENTRY 0x101000
#define PS_PROGRAM_STACK_BASE 0x1F0000
#define PS_PROGRAM_STACK_BYTES 0x10000

/* The block pool: its descriptor table, then the blocks, up to the memory size. */
#define MM_POOL_START 0x200000
