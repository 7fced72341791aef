/*
 * The kernel image: a flat file whose byte N lies at 0x20000 + N.
 * Every range has a budget; the link fails with a message when one is
 * exceeded, so the boot contract cannot be broken by accident. The build
 * runs this file through the preprocessor: the ranges are those of the
 * memory map.
 *
 * The fixed image (0x20000 up to 0x2D000) keeps its regions at their
 * places; its zero area stands in the file as zero bytes, so that the high
 * region can follow it in the same file. The high region takes the modules
 * that only run once the shell does; the fixed image keeps the start-up and
 * everything before the first task switch.
 */
#include "boot/memory_map.h"

/* The high region's modules, by their object files: all their code, data
   and zero-initialised data go there. */
#define KRN_HIGH_FILES \
    *shell/commands.cpp.o *shell/loader.cpp.o *shell/view.cpp.o \
    *sys/files.cpp.o *sys/held.cpp.o *sys/services.cpp.o \
    *fs/fat12.cpp.o *fs/fat12_write.cpp.o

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
        *(EXCLUDE_FILE(KRN_HIGH_FILES) .text EXCLUDE_FILE(KRN_HIGH_FILES) .text.*)
        /* The constant tables that are only read (KRN_CODE_TABLE). */
        *(EXCLUDE_FILE(KRN_HIGH_FILES) .code_tables EXCLUDE_FILE(KRN_HIGH_FILES) .code_tables.*)
    }
    ASSERT(KrnEntry == KRN_CODE_ADDRESS, "KrnEntry must be the first code byte, at 0x21000")
    ASSERT(KrnProtectedEntry == KRN_CODE_ADDRESS + KRN_PROTECTED_ENTRY_OFFSET, "the first 32-bit instruction must lie at 0x2101D")
    ASSERT(. <= KRN_RODATA_ADDRESS, "kernel code over its budget: it must end before 0x27000 (24 KB)")

    /* 0x27000: read-only data: messages and format strings. */
    .rodata KRN_RODATA_ADDRESS :
    {
        *(EXCLUDE_FILE(KRN_HIGH_FILES) .rodata EXCLUDE_FILE(KRN_HIGH_FILES) .rodata.*)
    }
    ASSERT(. <= KRN_DATA_ADDRESS, "read-only data over its budget: it must end before 0x28000 (4 KB)")

    /* 0x28000: writable data, the GDT pseudo-descriptor first. */
    .data KRN_DATA_ADDRESS :
    {
        KEEP(*(.data.gdt))
        *(EXCLUDE_FILE(KRN_HIGH_FILES) .data EXCLUDE_FILE(KRN_HIGH_FILES) .data.*)
    }
    ASSERT(KrnGdt == KRN_DATA_ADDRESS, "the GDT pseudo-descriptor must lie at 0x28000")
    ASSERT(. <= KRN_ZERO_AREA_ADDRESS, "initialised data over its budget: it must end before 0x2A000 (8 KB)")

    /* 0x2A000: data without initial contents. The file holds zero bytes
       here, as in any gap before the high region. */
    .bss KRN_ZERO_AREA_ADDRESS :
    {
        *(EXCLUDE_FILE(KRN_HIGH_FILES) .bss EXCLUDE_FILE(KRN_HIGH_FILES) .bss.*)
        *(EXCLUDE_FILE(KRN_HIGH_FILES) COMMON)
    }
    ASSERT(. <= KRN_IMAGE_END, "zero-initialised data over its budget: it must end before 0x2D000 (12 KB)")

    /* 0x2D000: the high region's code with its tables, read-only data and
       data, the rest of what the fixed regions left (the high modules'). */
    .high KRN_HIGH_ADDRESS :
    {
        KrnpHighCode = .;
        *(.text .text.* .code_tables .code_tables.*)
        KrnpHighReadOnly = .;
        *(.rodata .rodata.*)
        KrnpHighData = .;
        *(.data .data.*)
    }
    ASSERT(. <= KRN_HIGH_ZERO_ADDRESS, "the high region's code and data over their budget: they must end before 0x3D000 (64 KB)")

    /* 0x3D000: the high modules' data without initial contents; not in the
       file, zeroed by the boot loader. */
    .high_bss KRN_HIGH_ZERO_ADDRESS (NOLOAD) :
    {
        *(.bss .bss.* COMMON)
    }
    ASSERT(. <= KRN_HIGH_END, "the high region's zero-initialised data over its budget: it must end before 0x45000 (32 KB)")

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
