// The two 8259A interrupt controllers: their ports and the command bytes
// the kernel sends. Macros, so that the interrupt stubs (assembly, through
// the preprocessor) name them too.
#pragma once

#define PIC_MASTER_COMMAND_PORT 0x20
#define PIC_MASTER_DATA_PORT 0x21
#define PIC_SLAVE_COMMAND_PORT 0xA0
#define PIC_SLAVE_DATA_PORT 0xA1

// ICW1: edge-triggered, cascaded, ICW4 follows.
#define PIC_ICW1_EDGE_CASCADED 0x11
// ICW2: the vectors of IRQ 0-7 and 8-15, above the processor's exceptions.
#define PIC_MASTER_VECTOR_BASE 0x20
#define PIC_SLAVE_VECTOR_BASE 0x28
// ICW3: the master has a slave on input 2; the slave's identity is 2.
#define PIC_MASTER_SLAVE_INPUTS 0x04
#define PIC_SLAVE_IDENTITY 0x02
// ICW4: 8086 mode, normal end of interrupt.
#define PIC_ICW4_8086 0x01
#define PIC_NO_LINE_MASKED 0x00

// OCW2: non-specific end of interrupt.
#define PIC_END_OF_INTERRUPT 0x20
// OCW3: the next read of the command port gives the in-service register.
#define PIC_READ_IN_SERVICE 0x0B
