// The global descriptor table and its selectors.
#pragma once

#include <stdint.h>

#include "boot/descriptors.h"
#include "sdk/tavrina_interface.h"

constexpr uint16_t KERNEL_CODE_SEL = 0x08;
constexpr uint16_t KERNEL_DATA_SEL = 0x10;
constexpr uint16_t USER_CODE_SEL = 0x18;
constexpr uint16_t USER_DATA_SEL = 0x20;
constexpr uint16_t THREAD_TSS_SEL = 0x28;
constexpr uint16_t INITIAL_TSS_SEL = 0x30;
constexpr uint16_t TIMER_TSS_SEL = 0x38;
constexpr uint16_t YIELD_TSS_SEL = 0x40;
// Fixed by the programs' interface: every program calls through it.
constexpr uint16_t SYSCALL_GATE_SEL = TV_SYSCALL_GATE_SEL;

constexpr uint32_t KRN_GDT_SLOTS = 10;

// The pseudo-descriptor and the table, as they lie at 0x28000: the real-mode
// entry code finds the pseudo-descriptor there.
struct KrnGdtImage {
    uint16_t limit;
    uint32_t base;
    uint16_t zero;
    KrnDescriptor descriptors[KRN_GDT_SLOTS];
} __attribute__((packed));

static_assert(sizeof(KrnGdtImage) == 88, "pseudo-descriptor, two zero bytes and ten descriptors");

extern KrnGdtImage KrnGdt;
