/*
 * The kernel image: a flat file whose byte N lies at 0x20000 + N.
 * Every range has a budget; the link fails with a message when one is
 * exceeded, so the boot contract cannot be broken by accident.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(KrnEntry)

SECTIONS
{
    /* 0x20000: a 4 KB header, never read by the kernel. */
    .header 0x20000 : AT(0x20000)
    {
        KEEP(*(.header))
        . = 0x1000;
    }

    /* 0x21000: code, entry first. */
    .text 0x21000 :
    {
        KEEP(*(.text.entry))
        *(.text .text.*)
        /* The constant tables that are only read (KRN_CODE_TABLE). */
        *(.code_tables .code_tables.*)
    }
    ASSERT(KrnEntry == 0x21000, "KrnEntry must be the first code byte, at 0x21000")
    ASSERT(KrnProtectedEntry == 0x2101D, "the first 32-bit instruction must lie at 0x2101D")
    ASSERT(. <= 0x27000, "kernel code over its budget: it must end before 0x27000 (24 KB)")

    /* 0x27000: read-only data: messages and format strings. */
    .rodata 0x27000 :
    {
        *(.rodata .rodata.*)
    }
    ASSERT(. <= 0x28000, "read-only data over its budget: it must end before 0x28000 (4 KB)")

    /* 0x28000: writable data, the GDT pseudo-descriptor first. */
    .data 0x28000 :
    {
        KEEP(*(.data.gdt))
        *(.data .data.*)
    }
    ASSERT(KrnGdt == 0x28000, "the GDT pseudo-descriptor must lie at 0x28000")
    ASSERT(. <= 0x2A000, "initialised data over its budget: it must end before 0x2A000 (8 KB)")
    KrnpImageFileEnd = .;

    /* 0x2A000: data without initial contents; not in the file, zeroed by the loader. */
    .bss 0x2A000 (NOLOAD) :
    {
        *(.bss .bss.*)
        *(COMMON)
    }
    ASSERT(. <= 0x2D000, "zero-initialised data over its budget: it must end before 0x2D000 (12 KB)")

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
