// The system process, the reaper queues and the reapers.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "boot/queue.h"
#include "boot/work.h"
#include "console/console.h"
#include "tests/host/task_test.h"
#include "ps/task_globals.h"
#include "ps/process_internal.h"
#include "ps/scheduler_internal.h"
#include "ps/system_process_internal.h"

namespace {

uint32_t Idle(uint32_t) { return 0; }

class SystemProcessTest : public TaskTest {
protected:
    // Runs a reaper until it finds its queue empty and yields.
    static void RunReaper(uint32_t (*reaper)(uint32_t))
    {
        sim::SetYieldHook([] { throw StopRunning{}; });
        EXPECT_THROW(reaper(0), StopRunning);
        sim::SetYieldHook(nullptr);
    }

    // A process of its own with n function threads.
    static PsProcess* ProcessWithThreads(int n, std::vector<PsThread*>& threads)
    {
        PsProcess* process;
        EXPECT_EQ(PskCreateProcess(&process), 1u);
        for (int i = 0; i < n; i++) {
            PsThread* thread;
            EXPECT_EQ(PskCreateThread(&thread, process, Idle, 0, 0x10000, 0), 1u);
            thread->state = THREAD_ENDED;
            threads.push_back(thread);
        }
        return process;
    }

    static std::vector<PsThread*> ThreadsOf(const PsProcess* process)
    {
        std::vector<PsThread*> list;
        for (PsThread* thread = process->firstThread; thread != nullptr; thread = thread->next)
            list.push_back(thread);
        return list;
    }
};

} // namespace

TEST_F(SystemProcessTest, InitializeBuildsTheSystemProcess)
{
    // Leftovers the start values must replace.
    processCount = 7;
    nextProcessId = 9;
    tickCount = 123;
    watchdogOn = 0;
    threadReaperQueue.count = 3;
    threadReaperQueue.writeIndex = 5;

    sim::SetInterruptsEnabled(false);
    ASSERT_EQ(PskInitializeProcessManager(), 1u);

    EXPECT_EQ(processCount, 1u);
    EXPECT_EQ(nextProcessId, 1u);
    EXPECT_EQ(tickCount, 0u);
    EXPECT_EQ(watchdogOn, 1u);
    EXPECT_EQ(threadReaperQueue.count | threadReaperQueue.writeIndex | threadReaperQueue.readIndex, 0);
    EXPECT_EQ(processReaperQueue.count, 0);

    PsProcess* system = processList;
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->processId, 0u);
    EXPECT_EQ(system->next, nullptr);
    EXPECT_EQ(system->threadCount, 6u);
    const std::vector<PsThread*> threads = ThreadsOf(system);
    ASSERT_EQ(threads.size(), 6u);

    const struct {
        uint32_t entry;
        uint32_t eip;
        uint32_t state;
    } expected[] = {
        {0, Address(reinterpret_cast<void*>(PspThreadStartup)), THREAD_CREATED},
        {Address(reinterpret_cast<void*>(PspTimerTask)), Address(reinterpret_cast<void*>(PspTimerTask)), THREAD_CREATED},
        {Address(reinterpret_cast<void*>(PspYieldTask)), Address(reinterpret_cast<void*>(PspYieldTask)), THREAD_CREATED},
        {Address(reinterpret_cast<void*>(PspIdleThread)), Address(reinterpret_cast<void*>(PspThreadStartup)), THREAD_RUNNING},
        {Address(reinterpret_cast<void*>(PspProcessReaper)), Address(reinterpret_cast<void*>(PspThreadStartup)), THREAD_READY},
        {Address(reinterpret_cast<void*>(PspThreadReaper)), Address(reinterpret_cast<void*>(PspThreadStartup)), THREAD_READY},
    };
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(threads[i]->threadId, i);
        EXPECT_EQ(threads[i]->entry, expected[i].entry) << "thread " << i;
        EXPECT_EQ(threads[i]->tss.eip, expected[i].eip) << "thread " << i;
        EXPECT_EQ(threads[i]->state, expected[i].state) << "thread " << i;
        EXPECT_EQ(threads[i]->stackSize, 0x10000u);
        EXPECT_EQ(threads[i]->reapOnExit, 0u);
        EXPECT_EQ(threads[i]->tss.eflags & 0x200, 0x200u) << "thread " << i;
    }
    EXPECT_EQ(currentThread, threads[3]);

    // The start-up context: its TSS behind 0x30, in the task register, its
    // previous task the thread selector, with NT for the task return.
    EXPECT_EQ(sim::TaskRegister(), INITIAL_TSS_SEL);
    EXPECT_EQ(threads[0]->tss.previousTaskLink, THREAD_TSS_SEL);
    EXPECT_EQ(threads[0]->tss.eflags & HAL_FLAGS_NT, HAL_FLAGS_NT);

    const struct {
        uint16_t selector;
        PsThread* thread;
        uint8_t access;
    } descriptors[] = {
        {THREAD_TSS_SEL, threads[3], 0x8B},
        {INITIAL_TSS_SEL, threads[0], 0x89}, // the processor marks it busy at the load
        {TIMER_TSS_SEL, threads[1], 0x89},
        {YIELD_TSS_SEL, threads[2], 0x89},
    };
    for (const auto& d : descriptors) {
        EXPECT_EQ(DescriptorBase(d.selector), Address(&d.thread->tss)) << "selector " << d.selector;
        EXPECT_EQ(Descriptor(d.selector)[0], 0x68);
        EXPECT_EQ(Descriptor(d.selector)[5], d.access) << "selector " << d.selector;
    }

    // One block for the process, 129 for each thread.
    EXPECT_EQ(MemPoolInfo.usedBlocks, 775u);
    EXPECT_FALSE(sim::InterruptsEnabled());
}

TEST_F(SystemProcessTest, AFullPoolFailsWithItsLine)
{
    ASSERT_NE(MmkAllocateMemory((MemPoolInfo.freeBlocks - 500) * 512), nullptr);
    KrnClearScreen();
    EXPECT_EQ(PskInitializeProcessManager(), 0u);
    EXPECT_EQ(sim::ScreenLines(), std::vector<std::string>{"PspCreateSystemProcess() returned an error."});
}

TEST_F(SystemProcessTest, ReaperQueueHoldsThirty)
{
    int records[31];
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(PspEnqueue(&threadReaperQueue, &records[i]), 1u) << i;
    EXPECT_EQ(PspEnqueue(&threadReaperQueue, &records[30]), 0u);
    EXPECT_EQ(PskDeleteThread(reinterpret_cast<PsThread*>(&records[30])), 0u);
    EXPECT_EQ(threadReaperQueue.count, 30);
    EXPECT_EQ(threadReaperQueue.writeIndex, 0);
    for (int i = 0; i < 30; i++) {
        void* record = nullptr;
        EXPECT_EQ(PspDequeue(&threadReaperQueue, &record), 1u);
        EXPECT_EQ(record, &records[i]) << i;
    }
    EXPECT_EQ(threadReaperQueue.readIndex, 0);
    EXPECT_EQ(threadReaperQueue.writeIndex, 0);
    void* untouched = &records[0];
    EXPECT_EQ(PspDequeue(&threadReaperQueue, &untouched), 0u);
    EXPECT_EQ(untouched, &records[0]);
}

TEST_F(SystemProcessTest, ReaperQueueWrapsAround)
{
    int records[40];
    for (int i = 0; i < 25; i++) {
        void* out;
        PspEnqueue(&threadReaperQueue, &records[i]);
        ASSERT_EQ(PspDequeue(&threadReaperQueue, &out), 1u);
        ASSERT_EQ(out, &records[i]);
    }
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(PspEnqueue(&threadReaperQueue, &records[i]), 1u);
    EXPECT_EQ(threadReaperQueue.writeIndex, 25);
    for (int i = 0; i < 30; i++) {
        void* out;
        ASSERT_EQ(PspDequeue(&threadReaperQueue, &out), 1u);
        EXPECT_EQ(out, &records[i]);
    }
}

TEST_F(SystemProcessTest, ThreadReaperUnlinksAndFrees)
{
    ASSERT_EQ(PskInitializeProcessManager(), 1u);
    const uint32_t systemBlocks = MemPoolInfo.usedBlocks;
    std::vector<PsThread*> t;
    PsProcess* process = ProcessWithThreads(4, t);

    // The middle, then the first, then the rest one by one.
    PskDeleteThread(t[2]);
    RunReaper(PspThreadReaper);
    EXPECT_EQ(ThreadsOf(process), (std::vector<PsThread*>{t[0], t[1], t[3]}));
    EXPECT_EQ(process->threadCount, 3u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, systemBlocks + 1 + 3 * 129);

    PskDeleteThread(t[0]);
    RunReaper(PspThreadReaper);
    EXPECT_EQ(process->firstThread, t[1]);
    PskDeleteThread(t[3]);
    PskDeleteThread(t[1]);
    RunReaper(PspThreadReaper);
    EXPECT_EQ(process->firstThread, nullptr);
    EXPECT_EQ(process->threadCount, 0u);
    // The process record stays.
    EXPECT_EQ(MemPoolInfo.usedBlocks, systemBlocks + 1);
    EXPECT_EQ(processCount, 2u);
}

TEST_F(SystemProcessTest, ThreadReaperLeavesTheFixedProgramStack)
{
    ASSERT_EQ(PskInitializeProcessManager(), 1u);
    std::vector<PsThread*> t;
    PsProcess* shell = ProcessWithThreads(1, t);
    t[0]->state = THREAD_RUNNING;
    PsThread* program;
    ASSERT_EQ(PskCreateProgramThread(&program, shell, 0), 1u);
    const uint32_t before = MemPoolInfo.usedBlocks;
    program->state = THREAD_ENDED;
    PskDeleteThread(program);
    RunReaper(PspThreadReaper);
    EXPECT_EQ(shell->threadCount, 1u);
    EXPECT_EQ(ThreadsOf(shell), std::vector<PsThread*>{t[0]});
    EXPECT_EQ(MemPoolInfo.usedBlocks, before - 1); // only the record
}

TEST_F(SystemProcessTest, ThreadReaperDropsWhatItMustNotTake)
{
    ASSERT_EQ(PskInitializeProcessManager(), 1u);
    PsProcess* system = processList;
    const uint32_t before = MemPoolInfo.usedBlocks;

    // A thread of its own process.
    PskDeleteThread(system->firstThread->next);
    RunReaper(PspThreadReaper);
    EXPECT_EQ(system->threadCount, 6u);

    // A thread whose process no longer lists it, and one of a process
    // without threads.
    std::vector<PsThread*> t;
    PsProcess* other = ProcessWithThreads(1, t);
    PsThread stray = *t[0];
    stray.next = nullptr;
    PskDeleteThread(&stray);
    PsProcess empty = *other;
    empty.threadCount = 0;
    PsThread orphan = *t[0];
    orphan.process = &empty;
    PskDeleteThread(&orphan);
    RunReaper(PspThreadReaper);
    EXPECT_EQ(ThreadsOf(other), std::vector<PsThread*>{t[0]});
    EXPECT_EQ(other->threadCount, 1u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, before + 1 + 129);
    EXPECT_EQ(threadReaperQueue.count, 0);
}

TEST_F(SystemProcessTest, ProcessReaperFreesAWholeProcess)
{
    ASSERT_EQ(PskInitializeProcessManager(), 1u);
    const uint32_t systemBlocks = MemPoolInfo.usedBlocks;
    std::vector<PsThread*> t;
    PsProcess* first = ProcessWithThreads(2, t);
    PsProcess* second = ProcessWithThreads(1, t);
    ASSERT_EQ(processCount, 3u);

    PspEnqueue(&processReaperQueue, first);
    PspEnqueue(&processReaperQueue, processList); // its own: dropped
    RunReaper(PspProcessReaper);
    EXPECT_EQ(processCount, 2u);
    EXPECT_EQ(processList->next, second);
    EXPECT_EQ(MemPoolInfo.usedBlocks, systemBlocks + 1 + 129);

    PspEnqueue(&processReaperQueue, first); // no longer listed: dropped
    RunReaper(PspProcessReaper);
    EXPECT_EQ(processCount, 2u);
}

// ---- The idle thread's rest ----

TEST_F(SystemProcessTest, TheIdleThreadHaltsOnlyAfterARoundWithoutChange)
{
    std::vector<PsThread*> threads;
    ProcessWithThreads(1, threads);
    PsThread* other = threads[0];
    KrnBoundedQueue<uint8_t, 4> queue = {};
    // What the other threads do in each round, and whether the idle thread
    // must halt at the end of it.
    const struct {
        const char* name;
        std::function<void()> work;
        bool halts;
    } rounds[] = {
        {"nothing", [] {}, true},
        {"a queue gains an entry", [&] { KrnQueueAppend(queue, uint8_t{1}); }, false},
        {"nothing after it", [] {}, true},
        {"a queue is taken from", [&] { uint8_t code; EXPECT_EQ(KrnQueueTake(queue, &code), 1u); }, true},
        {"a thread's state is set", [&] { PskSetThreadState(other, THREAD_WAITING); }, false},
        {"the queue filled up", [&] { for (int i = 0; i < 4; i++) KrnQueueAppend(queue, uint8_t{2}); }, false},
        {"the full queue refuses an entry", [&] { KrnQueueAppend(queue, uint8_t{3}); }, true},
        {"a tick", [] { EXPECT_THROW(PspTimerTask(), sim::TaskReturned); }, false},
        {"nothing at last", [] {}, true},
    };
    // The halts so far at each of the idle thread's yields.
    std::vector<uint32_t> halts;
    sim::SetInterruptsEnabled(true);
    sim::SetYieldHook([&] {
        halts.push_back(sim::HaltCount());
        if (halts.size() > std::size(rounds))
            throw StopRunning{};
        rounds[halts.size() - 1].work();
        sim::SetInterruptsEnabled(true); // as a task's return leaves them
    });
    EXPECT_THROW(PspIdleThread(0), StopRunning);
    sim::SetYieldHook(nullptr);
    ASSERT_EQ(halts.size(), std::size(rounds) + 1);
    for (size_t i = 0; i < std::size(rounds); i++)
        EXPECT_EQ(halts[i + 1] - halts[i], rounds[i].halts ? 1u : 0u) << rounds[i].name;
    EXPECT_EQ(PspIdleHaltCount, sim::HaltCount());
    EXPECT_TRUE(sim::InterruptsEnabled()) << "the halt ends with interrupts enabled";
}

TEST_F(SystemProcessTest, TheIdleTurnChecksWithInterruptsDisabled)
{
    // An interrupt between the check and the halt would be missed until the
    // next one: the check runs with interrupts off, and the halt enables them.
    uint32_t seen = KrnWorkCount;
    sim::SetInterruptsEnabled(true);
    PspIdleTurn(&seen);
    EXPECT_EQ(sim::HaltCount(), 1u);
    EXPECT_FALSE(sim::InterruptsBeforeLastHalt()) << "the check ran with interrupts enabled";
    EXPECT_TRUE(sim::InterruptsEnabled());
    KrnNoteWork();
    PspIdleTurn(&seen);
    EXPECT_EQ(sim::HaltCount(), 1u);
    EXPECT_TRUE(sim::InterruptsEnabled()) << "the flags come back as they were";
    EXPECT_EQ(seen, KrnWorkCount);
}
