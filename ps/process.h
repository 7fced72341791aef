// Processes and threads. A process is a numbered group of threads; every
// thread owns a task-state segment in the processor's format, and all of
// them run under the one selector THREAD_TSS_SEL, which the scheduler
// re-points at the thread it switches to.
#pragma once

#include <stdint.h>

#include "boot/memory_map.h"
#include "hal/tss.h"

enum PsThreadState : uint32_t {
    THREAD_CREATED = 0, // built, not admitted: never chosen
    THREAD_ENDED = 1,   // finished: never chosen again
    THREAD_READY = 2,   // may be chosen
    THREAD_WAITING = 3, // blocked until another thread makes it ready
    THREAD_RUNNING = 4, // the thread switched to; chosen like a ready one
};

struct PsThread;

struct PsProcess {
    uint32_t processId;
    PsProcess* handle; // the record's own address
    PsProcess* next;
    uint32_t threadCount;
    uint32_t nextThreadId;
    PsThread* firstThread;
};
static_assert(sizeof(PsProcess) == 24, "process records are 24 bytes");

struct PsThread {
    PsProcess* process;
    uint32_t threadId;
    PsThread* handle; // the record's own address
    uint32_t state;
    uint32_t reapOnExit;
    PsThread* next;
    uint32_t entry;
    uint32_t argument;
    uint32_t stackBase;
    uint32_t stackSize;
    HalTss tss;
};
static_assert(sizeof(PsThread) == 144, "thread records are 144 bytes");

using PsThreadFunction = uint32_t (*)(uint32_t argument);

// Every stack of the system's own threads.
constexpr uint32_t PS_STACK_BYTES = 0x10000;
// The program area (image, entry and stack): boot/memory_map.h.

[[nodiscard]] uint32_t PskCreateProcess(PsProcess** process);
[[nodiscard]] uint32_t PskCreateThread(PsThread** thread, PsProcess* process, PsThreadFunction entry, uint32_t argument,
                         uint32_t stackSize, uint32_t reapOnExit);
[[nodiscard]] uint32_t PskCreateTaskThread(PsThread** thread, PsProcess* process, void (*entry)(), uint32_t argument,
                             uint32_t stackSize);
[[nodiscard]] uint32_t PskCreateProgramThread(PsThread** thread, PsProcess* process, uint32_t argument);

PsProcess* PskGetThreadProcess(const PsThread* thread);
uint32_t PskGetThreadState(const PsThread* thread);
uint32_t PskSetThreadState(PsThread* thread, uint32_t state);
PsThread* PskGetCurrentThread();
// Whether a thread is the program thread of the program loader.
bool PskIsProgramThread(const PsThread* thread);

