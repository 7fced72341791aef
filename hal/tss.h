// Task-state segments and their descriptors: the processor's 32-bit TSS,
// and the routines with which the task manager edits GDT slots 5 to 8 and
// prepares a new thread's TSS.
#pragma once

#include <stdint.h>

// The processor's 32-bit task-state segment, 104 bytes.
struct HalTss {
    uint16_t previousTaskLink, reserved0;
    uint32_t esp0;
    uint16_t ss0, reserved1;
    uint32_t esp1;
    uint16_t ss1, reserved2;
    uint32_t esp2;
    uint16_t ss2, reserved3;
    uint32_t cr3;
    uint32_t eip;
    uint32_t eflags;
    uint32_t eax, ecx, edx, ebx;
    uint32_t esp, ebp, esi, edi;
    uint16_t es, reserved4;
    uint16_t cs, reserved5;
    uint16_t ss, reserved6;
    uint16_t ds, reserved7;
    uint16_t fs, reserved8;
    uint16_t gs, reserved9;
    uint16_t ldt, reserved10;
    uint16_t trap, ioMapBase;
};
static_assert(sizeof(HalTss) == 104, "the processor's 32-bit TSS is 104 bytes");
static_assert(__builtin_offsetof(HalTss, eip) == 0x20 && __builtin_offsetof(HalTss, esp) == 0x38 &&
                  __builtin_offsetof(HalTss, es) == 0x48 && __builtin_offsetof(HalTss, gs) == 0x5C,
              "fields at the processor's offsets");

constexpr uint32_t HAL_TSS_LIMIT = 0x68;
constexpr uint32_t HAL_FLAGS_IF = 0x200;
constexpr uint32_t HAL_FLAGS_NT = 0x4000;

uint32_t HalSetTssDescriptor(uint32_t base, uint32_t limit, uint16_t selector, uint32_t busy);
void HalSetTssBusy(uint16_t selector, uint32_t busy);
uint32_t HalSetTaskLink(HalTss* tss, uint16_t selector);

// Fills a new thread's TSS: kernel (non-zero) or user segments, the first
// instruction, the stack, the flags of the caller with interrupts enabled,
// and the initial frame. Always 1.
uint32_t HalInitializeTss(HalTss* tss, uint32_t kernel, uint32_t entry, uint32_t stackBase, uint32_t stackSize);
