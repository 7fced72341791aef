/*
 * The kernel image: a flat file whose byte N lies at 0x20000 + N.
 * Every range has a budget; the link fails with a message when one is
 * exceeded, so the boot contract cannot be broken by accident. The build
 * runs this file through the preprocessor: the ranges are those of the
 * memory map.
 */
#include "boot/memory_map.h"

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(KrnEntry)

SECTIONS
{
    /* 0x20000: a 4 KB header, never read by the kernel. */
    .header KRN_IMAGE_ADDRESS : AT(KRN_IMAGE_ADDRESS)
    {
        KEEP(*(.header))
        . = KRN_CODE_ADDRESS - KRN_IMAGE_ADDRESS;
    }

    /* 0x21000: code, entry first. */
    .text KRN_CODE_ADDRESS :
    {
        KEEP(*(.text.entry))
        *(.text .text.*)
        /* The constant tables that are only read (KRN_CODE_TABLE). */
        *(.code_tables .code_tables.*)
    }
    ASSERT(KrnEntry == KRN_CODE_ADDRESS, "KrnEntry must be the first code byte, at 0x21000")
    ASSERT(KrnProtectedEntry == KRN_CODE_ADDRESS + KRN_PROTECTED_ENTRY_OFFSET, "the first 32-bit instruction must lie at 0x2101D")
    ASSERT(. <= KRN_RODATA_ADDRESS, "kernel code over its budget: it must end before 0x27000 (24 KB)")

    /* 0x27000: read-only data: messages and format strings. */
    .rodata KRN_RODATA_ADDRESS :
    {
        *(.rodata .rodata.*)
    }
    ASSERT(. <= KRN_DATA_ADDRESS, "read-only data over its budget: it must end before 0x28000 (4 KB)")

    /* 0x28000: writable data, the GDT pseudo-descriptor first. */
    .data KRN_DATA_ADDRESS :
    {
        KEEP(*(.data.gdt))
        *(.data .data.*)
    }
    ASSERT(KrnGdt == KRN_DATA_ADDRESS, "the GDT pseudo-descriptor must lie at 0x28000")
    ASSERT(. <= KRN_ZERO_AREA_ADDRESS, "initialised data over its budget: it must end before 0x2A000 (8 KB)")
    KrnpImageFileEnd = .;

    /* 0x2A000: data without initial contents; not in the file, zeroed by the loader. */
    .bss KRN_ZERO_AREA_ADDRESS (NOLOAD) :
    {
        *(.bss .bss.*)
        *(COMMON)
    }
    ASSERT(. <= KRN_IMAGE_END, "zero-initialised data over its budget: it must end before 0x2D000 (12 KB)")

    /* Global constructors would never run: there is no start-up code for them. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "the kernel must have no global constructors")

    /DISCARD/ :
    {
        *(.note.gnu.property)
        *(.note.GNU-stack)
        *(.eh_frame)
        *(.comment)
    }
}
