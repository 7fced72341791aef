// The machine layer: the one place where the kernel touches the processor and
// the PC. Everything else reaches ports, the flags register, descriptor
// registers and fixed physical memory through these routines, so the same
// sources build for the real machine (machine.cpp, inline assembly) and for
// the host tests (a simulated machine under tests/host/sim).
#pragma once

#include <stdint.h>

// The fixed physical addresses.
#include "boot/memory_map.h"

// Byte-wide port input and output. Every driver reaches its hardware here.
// (C names: the interrupt stubs call them.)
extern "C" uint8_t HalReadPortByte(uint32_t port);
extern "C" void HalWritePortByte(uint32_t port, uint32_t value);

// Critical sections: save the flags, disable interrupts, and later restore
// the saved flags (never a plain enable, so nesting works).
uint32_t HalSaveFlagsAndDisable();
void HalRestoreFlags(uint32_t flags);

struct HalCriticalSection {
    HalCriticalSection() : savedFlags(HalSaveFlagsAndDisable()) {}
    ~HalCriticalSection() { HalRestoreFlags(savedFlags); }
    HalCriticalSection(const HalCriticalSection&) = delete;
    HalCriticalSection& operator=(const HalCriticalSection&) = delete;

private:
    uint32_t savedFlags;
};

// A pointer through which the kernel reaches physical (= linear) memory.
uint8_t* HalPhysicalPointer(uint32_t address);

// One doubleword of physical memory, read or written exactly once: for
// probes of the memory itself (the A20 wrap-around, the memory size), where
// what the bus does with the access is the point.
uint32_t HalReadPhysicalDword(uint32_t address);
void HalWritePhysicalDword(uint32_t address, uint32_t value);

// Doubleword runs in ordinary memory or the text buffer, one string
// instruction each: the console moves and compares whole screens, and a
// loop of its own costs several instructions a doubleword. The copy goes
// lowest address first, so it may move a range down over itself.
void HalCopyDwords(void* destination, const void* source, uint32_t count);
void HalFillDwords(void* destination, uint32_t value, uint32_t count);
// How many doublewords from the start of the two runs are equal.
uint32_t HalCountEqualDwords(const void* first, const void* second, uint32_t count);
// Copies a string's characters, at most limit of them and without the
// terminator, for the format engine; returns how many it copied.
uint32_t HalCopyString(char* destination, const char* source, uint32_t limit);

// Loads the interrupt descriptor table register from a 6-byte
// pseudo-descriptor (limit, then base).
void HalLoadIDT(const void* pseudoDescriptor);

// The flags register as it is now.
uint32_t HalReadFlags();

// Disables interrupts without saving the flags: for the timer and yield
// tasks, whose flags come back through their task-state segments.
void HalDisableInterrupts();

// Loads the task register with a TSS selector.
void HalLoadTaskRegister(uint16_t selector);

// The start-up context's last act: set NT and IRET, a task return through
// the current TSS's previous-task link (the idle thread). Should the
// start-up context ever be resumed, its next instruction calls
// KrnHaltSystem with resumeMessage. (boot/entry.S)
extern "C" [[noreturn]] void HalLeaveStartupContext(const char* resumeMessage);

// The end of one activation of the timer or the yield task: an IRET, which
// is a task return because the processor set NT when it entered the task
// through its gate. It returns at the task's next activation.
void HalReturnFromTask();

// Software interrupt 0x30: the task gate of the yield task.
void HalRaiseYieldInterrupt();

// Stop here for good, leaving the interrupt flag as it is (no HLT).
[[noreturn]] void HalSpinForever();

// STI then HLT: the processor rests until the next interrupt, which is
// taken after the HLT (STI's shadow), so one that comes between a check
// made with interrupts disabled and the halt still ends it. Only the idle
// thread halts.
void HalEnableInterruptsAndHalt();
