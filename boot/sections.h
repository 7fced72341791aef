// Where zero-initialised objects go. The zero area of the image (0x2A000 up
// to 0x2D000) is kept for the large buffers, so small objects that start at
// zero are placed in the data section instead.
#pragma once

#define KRN_IN_DATA __attribute__((section(".data")))

// Where constant tables go that are only read (key maps, register sets,
// message tables): after the code, in the region of "code and its tables",
// which has the most room. The linker script places the section.
#define KRN_CODE_TABLE __attribute__((section(".code_tables")))
