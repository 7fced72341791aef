// The system process and the reapers.
#include "ps/system_process.h"
#include "ps/system_process_internal.h"

#include "boot/gdt.h"
#include "boot/machine.h"
#include "boot/sections.h"
#include "boot/kernel.h"
#include "console/format.h"
#include "mm/memory.h"
#include "ps/scheduler.h"
#include "ps/scheduler_internal.h"
#include "ps/task_globals.h"

KRN_IN_DATA ReaperQueue processReaperQueue;
KRN_IN_DATA ReaperQueue threadReaperQueue;

namespace {

// Stacks below the pool, such as the fixed program stack, are not the
// pool's to take back.
void PspFreeThreadMemory(PsThread* thread)
{
    if (thread->stackBase >= reinterpret_cast<uint32_t>(HalPhysicalPointer(MM_POOL_START)))
        MmkFreeMemory(reinterpret_cast<void*>(thread->stackBase));
    MmkFreeMemory(thread);
}

PsProcess* PspOwnProcess()
{
    return PskGetThreadProcess(PskGetCurrentThread());
}

// One request of the thread reaper; requests it must not or cannot serve
// are dropped.
void PspReapThread(PsThread* thread)
{
    HalCriticalSection guard;
    PsProcess* process = thread->process;
    if (process == PspOwnProcess() || process->threadCount == 0)
        return;
    PsThread** link = &process->firstThread;
    while (*link != nullptr && *link != thread)
        link = &(*link)->next;
    if (*link == nullptr)
        return;
    *link = thread->next;
    process->threadCount--;
    PspFreeThreadMemory(thread);
}

void PspReapProcess(PsProcess* process)
{
    HalCriticalSection guard;
    if (process == PspOwnProcess())
        return;
    PsProcess** link = &processList;
    while (*link != nullptr && *link != process)
        link = &(*link)->next;
    if (*link == nullptr)
        return;
    *link = process->next;
    processCount--;
    for (PsThread* thread = process->firstThread; thread != nullptr;) {
        PsThread* const next = thread->next;
        PspFreeThreadMemory(thread);
        thread = next;
    }
    MmkFreeMemory(process);
}

// A reaper's loop: serve its queue's requests, one critical section each,
// and yield while there is none.
[[noreturn]] void PspRunReaper(ReaperQueue* queue, void (*reap)(void* record))
{
    for (;;) {
        void* record;
        if (PspDequeue(queue, &record) == 0) {
            KrnYield();
            continue;
        }
        reap(record);
    }
}

uint32_t PspCreateSystemThread(PsThread** thread, PsProcess* process, PsThreadFunction entry)
{
    return PskCreateThread(thread, process, entry, 0, PS_STACK_BYTES, 0);
}

uint32_t PspCreateTask(PsProcess* process, void (*entry)(), uint16_t selector)
{
    PsThread* task;
    if (PskCreateTaskThread(&task, process, entry, 0, PS_STACK_BYTES) == 0)
        return 0;
    // Available: the processor marks it busy when it enters it through its gate.
    return HalSetTssDescriptor(reinterpret_cast<uint32_t>(&task->tss), HAL_TSS_LIMIT, selector, 0);
}

} // namespace

uint32_t PskInitializeProcessManager()
{
    processCount = 0;
    nextProcessId = 0;
    currentThread = nullptr;
    processList = nullptr;
    KrnQueueClear(processReaperQueue);
    KrnQueueClear(threadReaperQueue);
    watchdogOn = 1;
    tickCount = 0;
    if (PspCreateSystemProcess() == 0) {
        KrnPrintf("PspCreateSystemProcess() returned an error.\r\n");
        return 0;
    }
    return 1;
}

uint32_t PspCreateSystemProcess()
{
    PsProcess* system;
    if (PskCreateProcess(&system) == 0)
        return 0;

    // The start-up context: the processor saves it here at the final task
    // return of start-up, which goes to the previous task, THREAD_TSS_SEL.
    PsThread* startup;
    if (PspCreateSystemThread(&startup, system, nullptr) == 0)
        return 0;
    HalSetTaskLink(&startup->tss, THREAD_TSS_SEL);
    HalSetTssDescriptor(reinterpret_cast<uint32_t>(&startup->tss), HAL_TSS_LIMIT, INITIAL_TSS_SEL, 0);
    HalLoadTaskRegister(INITIAL_TSS_SEL);

    if (PspCreateTask(system, PspTimerTask, TIMER_TSS_SEL) == 0)
        return 0;
    if (PspCreateTask(system, PspYieldTask, YIELD_TSS_SEL) == 0)
        return 0;

    // The idle thread is where that task return lands, as if the scheduler
    // had chosen it: running, current, its descriptor busy.
    PsThread* idle;
    if (PspCreateSystemThread(&idle, system, PspIdleThread) == 0)
        return 0;
    idle->state = THREAD_RUNNING;
    HalSetTssDescriptor(reinterpret_cast<uint32_t>(&idle->tss), HAL_TSS_LIMIT, THREAD_TSS_SEL, 1);
    currentThread = idle;

    PsThread* reaper;
    if (PspCreateSystemThread(&reaper, system, PspProcessReaper) == 0)
        return 0;
    PskSetThreadState(reaper, THREAD_READY);
    if (PspCreateSystemThread(&reaper, system, PspThreadReaper) == 0)
        return 0;
    PskSetThreadState(reaper, THREAD_READY);
    return 1;
}

uint32_t PskDeleteThread(PsThread* thread)
{
    return PspEnqueue(&threadReaperQueue, thread);
}

uint32_t PspEnqueue(ReaperQueue* queue, void* record)
{
    return KrnQueueAppend(*queue, record);
}

uint32_t PspDequeue(ReaperQueue* queue, void** record)
{
    return KrnQueueTake(*queue, record);
}

extern "C" uint32_t PspThreadReaper(uint32_t)
{
    PspRunReaper(&threadReaperQueue, [](void* record) { PspReapThread(static_cast<PsThread*>(record)); });
}

extern "C" uint32_t PspProcessReaper(uint32_t)
{
    PspRunReaper(&processReaperQueue, [](void* record) { PspReapProcess(static_cast<PsProcess*>(record)); });
}
