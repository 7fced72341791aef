// Process and thread records: creation, the TSS of each kind of thread,
// failures, the start routine of function threads.
#include <gtest/gtest.h>

#include "hal/interrupts.h"
#include "hal/interrupts_internal.h"
#include "tests/host/task_test.h"
#include "ps/task_globals.h"
#include "ps/process_internal.h"

namespace {

uint32_t lastArgument;

uint32_t RecordArgument(uint32_t argument)
{
    lastArgument = argument;
    return 0;
}

void TaskEntry() {}

class ThreadTest : public TaskTest {
protected:
    // The three words at the TSS's stack pointer: EIP, CS and EFLAGS images.
    static std::vector<uint32_t> Frame(const PsThread& thread)
    {
        uint32_t words[3];
        std::memcpy(words, reinterpret_cast<const void*>(thread.tss.esp), sizeof words);
        return {words[0], words[1], words[2]};
    }
};

} // namespace

TEST_F(ThreadTest, ProcessIdsCountUpAndThreadIdsPerProcess)
{
    PsProcess* first;
    PsProcess* second;
    ASSERT_EQ(PskCreateProcess(&first), 1u);
    ASSERT_EQ(PskCreateProcess(&second), 1u);
    EXPECT_EQ(first->processId, 0u);
    EXPECT_EQ(second->processId, 1u);
    EXPECT_EQ(first->handle, first);
    EXPECT_EQ(processList, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(processCount, 2u);

    PsThread* a;
    PsThread* b;
    PsThread* c;
    ASSERT_EQ(PskCreateThread(&a, first, RecordArgument, 1, 0x10000, 0), 1u);
    ASSERT_EQ(PskCreateThread(&b, first, RecordArgument, 2, 0x10000, 1), 1u);
    ASSERT_EQ(PskCreateThread(&c, second, RecordArgument, 3, 0x10000, 0), 1u);
    EXPECT_EQ(a->threadId, 0u);
    EXPECT_EQ(b->threadId, 1u);
    EXPECT_EQ(c->threadId, 0u); // ids are per process
    EXPECT_EQ(first->firstThread, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(first->threadCount, 2u);
    EXPECT_EQ(first->nextThreadId, 2u);
    EXPECT_EQ(second->firstThread, c);
    EXPECT_EQ(b->handle, b);
    EXPECT_EQ(b->reapOnExit, 1u);
    EXPECT_EQ(b->argument, 2u);
    for (PsThread* thread : {a, b, c})
        EXPECT_EQ(thread->state, THREAD_CREATED);
}

TEST_F(ThreadTest, FunctionThreadTssAndFrame)
{
    PsProcess* process;
    PsThread* thread;
    ASSERT_EQ(PskCreateProcess(&process), 1u);
    sim::SetInterruptsEnabled(false);
    ASSERT_EQ(PskCreateThread(&thread, process, RecordArgument, 42, 0x10000, 0), 1u);

    // One block for the process, one for the thread record, 128 for the stack.
    EXPECT_EQ(MemPoolInfo.usedBlocks, 1u + 1 + 128);
    const uint32_t base = thread->stackBase;
    EXPECT_EQ(base, Address(MemPoolInfo.firstBlock) + 2 * 512);
    EXPECT_EQ(thread->stackSize, 0x10000u);
    EXPECT_EQ(thread->entry, Address(reinterpret_cast<void*>(RecordArgument)));
    const HalTss& tss = thread->tss;
    EXPECT_EQ(tss.eip, Address(reinterpret_cast<void*>(PspThreadStartup)));
    EXPECT_EQ(tss.esp, base + 0x10000 - 13);
    EXPECT_EQ(tss.esp0, 0xFFFFu);
    EXPECT_EQ(tss.cs, 0x08);
    for (uint16_t selector : {tss.ds, tss.es, tss.fs, tss.gs, tss.ss, tss.ss0})
        EXPECT_EQ(selector, 0x10);
    EXPECT_EQ(tss.eflags & 0x200, 0x200u);
    EXPECT_EQ(Frame(*thread), (std::vector<uint32_t>{tss.eip, 8, tss.eflags}));
    EXPECT_EQ(Descriptor(THREAD_TSS_SEL)[5], 0x8B);
}

TEST_F(ThreadTest, TaskThreadStartsAtItsEntry)
{
    PsProcess* process;
    PsThread* task;
    ASSERT_EQ(PskCreateProcess(&process), 1u);
    ASSERT_EQ(PskCreateTaskThread(&task, process, TaskEntry, 9, 0x10000), 1u);
    EXPECT_EQ(task->tss.eip, Address(reinterpret_cast<void*>(TaskEntry)));
    EXPECT_EQ(task->entry, task->tss.eip);
    EXPECT_EQ(task->reapOnExit, 0u);
    EXPECT_EQ(task->argument, 9u);
    EXPECT_EQ(task->state, THREAD_CREATED);
}

TEST_F(ThreadTest, ProgramThreadUsesTheFixedStackAndOnlyARecord)
{
    PsProcess* process;
    PsThread* program;
    ASSERT_EQ(PskCreateProcess(&process), 1u);
    const uint32_t usedBefore = MemPoolInfo.usedBlocks;
    ASSERT_EQ(PskCreateProgramThread(&program, process, 5), 1u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore + 1);
    EXPECT_EQ(program->stackBase, Address(HalPhysicalPointer(0x1F0000)));
    EXPECT_EQ(program->stackSize, 0x10000u);
    EXPECT_EQ(program->entry, Address(HalPhysicalPointer(0x101000)));
    EXPECT_EQ(program->tss.eip, program->entry);
    EXPECT_EQ(program->tss.esp, Address(HalPhysicalPointer(0x1F0000 + 0x10000 - 13)));
    EXPECT_EQ(program->tss.cs, 0x08);
    EXPECT_EQ(Frame(*program)[0], program->entry);
}

TEST_F(ThreadTest, FailedCreationLinksNothingAndGivesTheMemoryBack)
{
    PsProcess* process;
    ASSERT_EQ(PskCreateProcess(&process), 1u);
    // Room for a record but not for a 64 KB stack.
    ASSERT_NE(MmkAllocateMemory((MemPoolInfo.freeBlocks - 100) * 512), nullptr);
    const uint32_t usedBefore = MemPoolInfo.usedBlocks;
    PsThread* untouched = reinterpret_cast<PsThread*>(0x1234);

    EXPECT_EQ(PskCreateThread(&untouched, process, RecordArgument, 0, 0x10000, 0), 0u);
    EXPECT_EQ(PskCreateTaskThread(&untouched, process, TaskEntry, 0, 0x10000), 0u);
    EXPECT_EQ(untouched, reinterpret_cast<PsThread*>(0x1234));
    EXPECT_EQ(process->threadCount, 0u);
    EXPECT_EQ(process->firstThread, nullptr);
    EXPECT_EQ(process->nextThreadId, 0u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore);

    // No room even for a record.
    ASSERT_NE(MmkAllocateMemory((MemPoolInfo.freeBlocks - 1) * 512), nullptr);
    PsProcess* noProcess = nullptr;
    EXPECT_EQ(PskCreateProcess(&noProcess), 0u);
    EXPECT_EQ(noProcess, nullptr);
    EXPECT_EQ(PskCreateProgramThread(&untouched, process, 0), 0u);
    EXPECT_EQ(processCount, 1u);
}

TEST_F(ThreadTest, StartupRunsTheEntryThenEndsTheThread)
{
    PsProcess* process;
    PsThread* thread;
    ASSERT_EQ(PskCreateProcess(&process), 1u);
    ASSERT_EQ(PskCreateThread(&thread, process, RecordArgument, 0xBEEF, 0x10000, 0), 1u);
    thread->state = THREAD_RUNNING;
    currentThread = thread;
    uint32_t stateAtYield = 0;
    sim::SetYieldHook([&] { stateAtYield = thread->state; });

    lastArgument = 0;
    EXPECT_THROW(PspThreadStartup(), sim::MachineStopped);
    EXPECT_EQ(lastArgument, 0xBEEFu);
    EXPECT_EQ(stateAtYield, THREAD_ENDED);
    EXPECT_EQ(sim::YieldCount(), 1u);
}

TEST_F(ThreadTest, AccessorsReadAndWriteTheRecord)
{
    PsProcess* process;
    PsThread* thread;
    ASSERT_EQ(PskCreateProcess(&process), 1u);
    ASSERT_EQ(PskCreateThread(&thread, process, RecordArgument, 0, 0x10000, 0), 1u);
    EXPECT_EQ(PskGetThreadProcess(thread), process);
    EXPECT_EQ(PskSetThreadState(thread, THREAD_WAITING), 1u);
    EXPECT_EQ(PskGetThreadState(thread), THREAD_WAITING);
    currentThread = thread;
    sim::SetInterruptsEnabled(true);
    EXPECT_EQ(PskGetCurrentThread(), thread);
    EXPECT_TRUE(sim::InterruptsEnabled());
}

TEST_F(ThreadTest, AFaultEndsAProgramAndStopsTheMachineAnywhereElse)
{
    PsProcess* process;
    PsThread* program;
    PsThread* other;
    ASSERT_EQ(PskCreateProcess(&process), 1u);
    ASSERT_EQ(PskCreateProgramThread(&program, process, 0), 1u);
    ASSERT_EQ(PskCreateThread(&other, process, RecordArgument, 0, 0x10000, 0), 1u);
    program->state = THREAD_RUNNING;
    other->state = THREAD_RUNNING;

    // In the program thread: ended, and the processor given away for good.
    currentThread = program;
    uint32_t stateAtYield = 0;
    sim::SetYieldHook([&] { stateAtYield = program->state; });
    HalProgramFaultMessage = nullptr;
    EXPECT_THROW(HalpAfterFault(0x00, "Halp_ECT_DivideByZero() \r\n"), sim::MachineStopped);
    EXPECT_EQ(stateAtYield, THREAD_ENDED);
    EXPECT_STREQ(HalProgramFaultMessage, "Halp_ECT_DivideByZero() \r\n");
    EXPECT_EQ(sim::YieldCount(), 1u);

    // In any other thread: the machine stops, the thread as it was.
    currentThread = other;
    EXPECT_THROW(HalpAfterFault(0x0E, "Halp_ECT_PageFault() \r\n"), sim::MachineStopped);
    EXPECT_EQ(other->state, THREAD_RUNNING);
    // Only a program's fault is kept for the loader.
    EXPECT_STREQ(HalProgramFaultMessage, "Halp_ECT_DivideByZero() \r\n");
    EXPECT_EQ(sim::YieldCount(), 1u);
}
