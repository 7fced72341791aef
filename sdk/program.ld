/*
 * A program file: a flat image whose byte N lies at 0x100000 + N, entered
 * at file offset 0x1000. The link fails, with a message, when the entry is
 * not there or the file would not fit the program area.
 *
 * A program may ask for an exact file size by defining TV_FILE_BYTES
 * (ld --defsym, the FILE_SIZE option of tavrina_program): its data is then
 * padded with zeros up to that size.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

TV_LOAD_ADDRESS = 0x100000;
/* Up to the program's stack at 0x1F0000. */
TV_LARGEST_FILE = 0xF0000;
/* 0: the file ends where its data ends. */
PROVIDE(TV_FILE_BYTES = 0);

/* Code and constants apart from the writable data, as a debugger expects. */
PHDRS
{
    text PT_LOAD FLAGS(5); /* read, execute */
    data PT_LOAD FLAGS(6); /* read, write */
}

SECTIONS
{
    /* 0x100000: the 4 KB header (sdk/start.S), loaded but never run. */
    .header 0x100000 :
    {
        KEEP(*(.program_header))
        . = 0x1000;
    } :text

    /* 0x101000: the start code, then the rest of the code. */
    .text 0x101000 :
    {
        KEEP(*(.text.start))
        *(.text .text.*)
    } :text
    ASSERT(_start == 0x101000, "the start code must be the first code byte, at 0x101000 (sdk/start.S linked first)")

    .rodata :
    {
        *(.rodata .rodata.*)
    } :text

    .data :
    {
        *(.data .data.*)
        __program_content_end = .;
        . += TvpPadding;
    } :data
    TvpPadding = TV_FILE_BYTES != 0 ? TV_LOAD_ADDRESS + TV_FILE_BYTES - __program_content_end : 0;
    __program_file_end = .;
    ASSERT(__program_file_end - TV_LOAD_ADDRESS <= TV_LARGEST_FILE,
           "the program file is larger than 0xF0000 bytes: it would reach its stack at 0x1F0000")
    ASSERT(TV_FILE_BYTES == 0 || __program_file_end - TV_LOAD_ADDRESS == TV_FILE_BYTES,
           "the program is larger than its FILE_SIZE")

    /* Not in the file: the start code zeroes it. */
    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    } :data
    ASSERT(__bss_end <= TV_LOAD_ADDRESS + TV_LARGEST_FILE,
           "the program's zero-initialised data would reach its stack at 0x1F0000")

    /* Global constructors would never run: the start code does not call them. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "a program must have no global constructors")

    /DISCARD/ :
    {
        *(.note.gnu.property)
        *(.note.GNU-stack)
        *(.eh_frame)
        *(.comment)
    }
}
