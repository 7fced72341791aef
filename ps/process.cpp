// Process and thread records.
#include "ps/process.h"
#include "ps/process_internal.h"
#include "ps/task_globals.h"

#include "boot/machine.h"
#include "boot/sections.h"
#include "boot/kernel.h"
#include "boot/work.h"
#include "mm/memory.h"

KRN_IN_DATA uint32_t processCount;
KRN_IN_DATA uint32_t nextProcessId;
KRN_IN_DATA PsThread* currentThread;
KRN_IN_DATA PsProcess* processList;

namespace {

// A stack base of zero: the stack comes from the pool.
constexpr uint32_t STACK_FROM_POOL = 0;

// The common part of the three kinds of thread: the record (and, unless a
// fixed stack is given, the stack) is allocated, filled, linked, and its TSS
// built. A failed creation gives back what it had taken and links nothing.
uint32_t PspCreateAnyThread(PsThread** out, PsProcess* process, uint32_t entry, uint32_t argument,
                            uint32_t firstInstruction, uint32_t stackBase, uint32_t stackSize,
                            uint32_t reapOnExit)
{
    PsThread* thread = static_cast<PsThread*>(MmkAllocateMemory(sizeof(PsThread)));
    if (thread == nullptr)
        return 0;
    if (stackBase == STACK_FROM_POOL) {
        stackBase = reinterpret_cast<uint32_t>(MmkAllocateMemory(stackSize));
        if (stackBase == 0) {
            MmkFreeMemory(thread);
            return 0;
        }
    }
    thread->process = process;
    thread->threadId = PspAllocateThreadId(process);
    thread->handle = thread;
    thread->state = THREAD_CREATED;
    thread->reapOnExit = reapOnExit;
    thread->next = nullptr;
    thread->entry = entry;
    thread->argument = argument;
    thread->stackBase = stackBase;
    thread->stackSize = stackSize;
    PspLinkThread(process, thread);
    HalInitializeTss(&thread->tss, 1, firstInstruction, stackBase, stackSize);
    *out = thread;
    return 1;
}

} // namespace

uint32_t PskCreateProcess(PsProcess** out)
{
    PsProcess* process = static_cast<PsProcess*>(MmkAllocateMemory(sizeof(PsProcess)));
    if (process == nullptr)
        return 0;
    process->processId = PspAllocateProcessId();
    process->handle = process;
    process->next = nullptr;
    process->threadCount = 0;
    process->nextThreadId = 0;
    process->firstThread = nullptr;
    PspLinkProcess(process);
    *out = process;
    return 1;
}

uint32_t PskCreateThread(PsThread** out, PsProcess* process, PsThreadFunction entry, uint32_t argument,
                         uint32_t stackSize, uint32_t reapOnExit)
{
    return PspCreateAnyThread(out, process, reinterpret_cast<uint32_t>(entry), argument,
                              reinterpret_cast<uint32_t>(PspThreadStartup), STACK_FROM_POOL, stackSize, reapOnExit);
}

uint32_t PskCreateTaskThread(PsThread** out, PsProcess* process, void (*entry)(), uint32_t argument,
                             uint32_t stackSize)
{
    const uint32_t address = reinterpret_cast<uint32_t>(entry);
    return PspCreateAnyThread(out, process, address, argument, address, STACK_FROM_POOL, stackSize, 0);
}

uint32_t PskCreateProgramThread(PsThread** out, PsProcess* process, uint32_t argument)
{
    // The fixed program stack lies below the pool and is never allocated.
    const uint32_t entry = reinterpret_cast<uint32_t>(HalPhysicalPointer(PS_PROGRAM_ENTRY));
    const uint32_t stack = reinterpret_cast<uint32_t>(HalPhysicalPointer(PS_PROGRAM_STACK_BASE));
    return PspCreateAnyThread(out, process, entry, argument, entry, stack, PS_PROGRAM_STACK_BYTES, 0);
}

extern "C" void PspThreadStartup()
{
    PsThread* thread = PskGetCurrentThread();
    reinterpret_cast<PsThreadFunction>(thread->entry)(thread->argument);
    PskSetThreadState(thread, THREAD_ENDED);
    KrnYield();
    // An ended thread is never chosen again; should it be, it stays here.
    HalSpinForever();
}

PsProcess* PskGetThreadProcess(const PsThread* thread)
{
    return thread->process;
}

uint32_t PskGetThreadState(const PsThread* thread)
{
    return thread->state;
}

uint32_t PskSetThreadState(PsThread* thread, uint32_t state)
{
    thread->state = state;
    KrnNoteWork();
    return 1;
}

bool PskIsProgramThread(const PsThread* thread)
{
    return thread->entry == reinterpret_cast<uint32_t>(HalPhysicalPointer(PS_PROGRAM_ENTRY));
}

PsThread* PskGetCurrentThread()
{
    HalCriticalSection guard;
    return currentThread;
}

uint32_t PspAllocateProcessId()
{
    HalCriticalSection guard;
    return nextProcessId++;
}

uint32_t PspAllocateThreadId(PsProcess* process)
{
    HalCriticalSection guard;
    return process->nextThreadId++;
}

uint32_t PspLinkProcess(PsProcess* process)
{
    HalCriticalSection guard;
    PsProcess** link = &processList;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = process;
    processCount++;
    return 1;
}

uint32_t PspLinkThread(PsProcess* process, PsThread* thread)
{
    HalCriticalSection guard;
    PsThread** link = &process->firstThread;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = thread;
    process->threadCount++;
    return 1;
}
