// The scheduler and the two tasks that drive it.
//
// Every thread runs under THREAD_TSS_SEL. When a thread is interrupted or
// yields, the processor saves it into its own TSS (through the base cached
// in the task register) and records THREAD_TSS_SEL as the timer or yield
// task's previous task. PspSchedule re-points that descriptor at the next
// thread's TSS, and the task's IRET, a task return, reads it afresh.
#include "ps/scheduler.h"
#include "ps/scheduler_internal.h"

#include "boot/gdt.h"
#include "boot/machine.h"
#include "boot/sections.h"
#include "boot/kernel.h"
#include "boot/work.h"
#include "console/console.h"
#include "hal/pic8259.h"
#include "ps/system_process.h"
#include "ps/task_globals.h"

KRN_IN_DATA uint32_t tickCount;
KRN_IN_DATA uint32_t watchdogOn;
KRN_IN_DATA uint32_t PspYieldCount;
KRN_IN_DATA uint32_t PspIdleHaltCount;

namespace {

// The spinner moves on every 51st yield.
constexpr uint32_t YIELDS_PER_SPINNER_MOVE = 50;
const char SPINNER[8] = {'-', '\\', '|', '/', '-', '\\', '|', '/'};
// Row 0, column 79: only the character byte is written.
constexpr uint32_t WATCHDOG_CELL = 2 * 79;

void PspWriteWatchdogCell(char character)
{
    HalPhysicalPointer(HAL_TEXT_BUFFER_ADDRESS)[WATCHDOG_CELL] = static_cast<uint8_t>(character);
}

bool PspIsRunnable(const PsThread* thread)
{
    return thread->state == THREAD_READY || thread->state == THREAD_RUNNING;
}

// The candidate after t: the next thread of its process, else the first
// thread of the next process that has one, wrapping to the list's head.
PsThread* PspNextCandidate(const PsThread* thread)
{
    if (thread->next != nullptr)
        return thread->next;
    PsProcess* process = thread->process->next;
    for (;;) {
        if (process == nullptr)
            process = processList;
        if (process->firstThread != nullptr)
            return process->firstThread;
        process = process->next;
    }
}

} // namespace

PsThread* PspPickNextThread()
{
    if (processCount == 0 || currentThread == nullptr || processList == nullptr)
        return nullptr;
    PsThread* thread = currentThread;
    do {
        thread = PspNextCandidate(thread);
    } while (!PspIsRunnable(thread));
    currentThread = thread;
    return thread;
}

// [book:task-schedule]
void PspSchedule()
{
    PsThread* const current = PskGetCurrentThread();
    PsThread* const next = PspPickNextThread();
    if (current != nullptr) {
        if (current->state == THREAD_ENDED) {
            if (current->reapOnExit)
                PskDeleteThread(current);
        } else if (current->state == THREAD_RUNNING) {
            current->state = THREAD_READY;
        }
    }
    if (next != nullptr && next != current) {
        // Busy, because the task return to it requires a busy task.
        HalSetTssDescriptor(reinterpret_cast<uint32_t>(&next->tss), HAL_TSS_LIMIT, THREAD_TSS_SEL, 1);
        next->state = THREAD_RUNNING;
    }
}
// [/book:task-schedule]

// [book:task-timer]
extern "C" void PspTimerTask()
{
    for (;;) {
        HalDisableInterrupts();
        tickCount++;
        KrnNoteWork();
        PspSchedule();
        HalWritePortByte(PIC_MASTER_COMMAND_PORT, PIC_END_OF_INTERRUPT);
        HalReturnFromTask();
    }
}
// [/book:task-timer]

extern "C" void PspYieldTask()
{
    // They live across activations: the task resumes where it stopped.
    uint32_t passes = 0;
    uint32_t spinnerIndex = 0;
    for (;;) {
        HalDisableInterrupts();
        PspYieldCount++;
        if (passes++ >= YIELDS_PER_SPINNER_MOVE) {
            spinnerIndex = (spinnerIndex + 1) % 8;
            passes = 0;
            if (watchdogOn)
                PspWriteWatchdogCell(SPINNER[spinnerIndex]);
        }
        PspSchedule();
        HalReturnFromTask();
    }
}

// [book:task-idle]
void PspIdleTurn(uint32_t* seen)
{
    // The check and the halt with interrupts disabled between them: an
    // interrupt that changes the count in that gap ends the halt at once.
    const uint32_t flags = HalSaveFlagsAndDisable();
    if (KrnWorkCount == *seen) {
        PspIdleHaltCount++;
        HalEnableInterruptsAndHalt();
    } else {
        HalRestoreFlags(flags);
    }
    *seen = KrnWorkCount;
}

extern "C" uint32_t PspIdleThread(uint32_t)
{
    uint32_t seen = KrnWorkCount;
    for (;;) {
        // Back here, every other thread has had its turn.
        KrnYield();
        PspIdleTurn(&seen);
    }
}
// [/book:task-idle]

void KrnSleep(uint32_t milliseconds)
{
    const uint32_t start = PskGetTickCount();
    while (!(milliseconds < PskTicksToMilliseconds(PskGetTickCount() - start)))
        KrnYield();
}

uint32_t PskGetTickCount()
{
    return tickCount;
}

uint32_t PskTicksToMilliseconds(uint32_t ticks)
{
    return ticks * PS_TICK_MILLISECONDS;
}

uint32_t PskSetWatchdog(uint32_t on)
{
    watchdogOn = on;
    if (on == 0)
        PspWriteWatchdogCell(' ');
    return 1;
}
