// The scheduler: the choice of the next thread, one scheduling step, the
// timer and yield tasks, the spinner, KrnSleep.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

#include "boot/kernel.h"
#include "tests/host/task_test.h"
#include "ps/task_globals.h"
#include "ps/scheduler_internal.h"
#include "ps/system_process_internal.h"

namespace {

uint32_t StateOf(char letter)
{
    switch (letter) {
    case 'C': return THREAD_CREATED;
    case 'E': return THREAD_ENDED;
    case 'R': return THREAD_READY;
    case 'W': return THREAD_WAITING;
    default: return THREAD_RUNNING;
    }
}

// A system of processes built from a layout: one string per process, one
// letter per thread: C created, E ended, R ready, W waiting, U running.
struct World {
    std::deque<PsProcess> processes;
    std::deque<PsThread> threads;
    std::vector<std::vector<PsThread*>> byProcess;

    explicit World(const std::vector<std::string>& layout)
    {
        PsProcess* previous = nullptr;
        for (const std::string& states : layout) {
            PsProcess& process = processes.emplace_back();
            process = {};
            process.handle = &process;
            if (previous != nullptr)
                previous->next = &process;
            else
                processList = &process;
            previous = &process;
            byProcess.emplace_back();
            PsThread* last = nullptr;
            for (char state : states) {
                PsThread& thread = threads.emplace_back();
                thread = {};
                thread.process = &process;
                thread.handle = &thread;
                thread.threadId = process.threadCount++;
                thread.state = StateOf(state);
                if (last != nullptr)
                    last->next = &thread;
                else
                    process.firstThread = &thread;
                last = &thread;
                byProcess.back().push_back(&thread);
            }
        }
        processCount = static_cast<uint32_t>(layout.size());
    }

    PsThread* At(size_t process, size_t thread) { return byProcess[process][thread]; }
};

using Place = std::pair<size_t, size_t>;

class SchedulerTest : public TaskTest {};

} // namespace

TEST_F(SchedulerTest, PickNextWalksTheListsInRotation)
{
    const struct {
        std::vector<std::string> layout;
        Place current;
        Place expected;
        const char* why;
    } cases[] = {
        {{"UR"}, {0, 0}, {0, 1}, "the next thread of the same process"},
        {{"URCEWR"}, {0, 1}, {0, 5}, "created, ended and waiting threads are skipped"},
        {{"U", "", "", "R"}, {0, 0}, {3, 0}, "processes without threads are skipped"},
        {{"R", "C", "U"}, {2, 0}, {0, 0}, "from the last process back to the first"},
        {{"RU", "R"}, {0, 1}, {1, 0}, "from a process's last thread to the next process"},
        {{"U", "CEW"}, {0, 0}, {0, 0}, "the current thread again only after a full circle"},
        {{"W", "", "U"}, {2, 0}, {2, 0}, "a full circle across the wrap"},
        {{"R", "W"}, {1, 0}, {0, 0}, "a waiting current thread is left"},
        {{"CR", "R", "UR"}, {2, 1}, {0, 1}, "wrapping to a process whose first thread cannot run"},
    };
    for (const auto& c : cases) {
        World world(c.layout);
        currentThread = world.At(c.current.first, c.current.second);
        PsThread* picked = PspPickNextThread();
        EXPECT_EQ(picked, world.At(c.expected.first, c.expected.second)) << c.why;
        EXPECT_EQ(currentThread, picked) << c.why;
    }
}

TEST_F(SchedulerTest, PickNextWithoutASystemGivesNull)
{
    EXPECT_EQ(PspPickNextThread(), nullptr);

    World world({"UR"});
    currentThread = nullptr;
    EXPECT_EQ(PspPickNextThread(), nullptr);

    currentThread = world.At(0, 0);
    processCount = 0;
    EXPECT_EQ(PspPickNextThread(), nullptr);
    processCount = 1;
    processList = nullptr;
    EXPECT_EQ(PspPickNextThread(), nullptr);
    EXPECT_EQ(currentThread, world.At(0, 0));
}

TEST_F(SchedulerTest, ScheduleSwitchesTheThreadDescriptor)
{
    World world({"UR"});
    PsThread* const from = world.At(0, 0);
    PsThread* const to = world.At(0, 1);
    currentThread = from;
    PspSchedule();
    EXPECT_EQ(from->state, THREAD_READY);
    EXPECT_EQ(to->state, THREAD_RUNNING);
    EXPECT_EQ(currentThread, to);
    const uint32_t base = Address(&to->tss);
    EXPECT_EQ(Descriptor(THREAD_TSS_SEL), (std::vector<uint8_t>{0x68, 0x00, static_cast<uint8_t>(base),
                                                                 static_cast<uint8_t>(base >> 8),
                                                                 static_cast<uint8_t>(base >> 16), 0x8B, 0x00,
                                                                 static_cast<uint8_t>(base >> 24)}));
}

TEST_F(SchedulerTest, ScheduleBackToTheSameThreadWritesNothing)
{
    World world({"UC", "W"});
    currentThread = world.At(0, 0);
    const auto before = Descriptor(THREAD_TSS_SEL);
    PspSchedule();
    EXPECT_EQ(currentThread, world.At(0, 0));
    EXPECT_EQ(world.At(0, 0)->state, THREAD_READY); // runs on as ready
    EXPECT_EQ(Descriptor(THREAD_TSS_SEL), before);
}

TEST_F(SchedulerTest, ScheduleLeavesWaitingAndHandsEndedThreadsToTheReaper)
{
    World world({"WR", "ER", "ER"});
    currentThread = world.At(0, 0);
    PspSchedule();
    EXPECT_EQ(world.At(0, 0)->state, THREAD_WAITING);
    EXPECT_EQ(world.At(0, 1)->state, THREAD_RUNNING);

    // Ended, not to be reaped: only left.
    currentThread = world.At(1, 0);
    PspSchedule();
    EXPECT_EQ(world.At(1, 0)->state, THREAD_ENDED);
    EXPECT_EQ(threadReaperQueue.count, 0);

    // Ended and to be reaped: handed over at the step that leaves it.
    world.At(2, 0)->reapOnExit = 1;
    currentThread = world.At(2, 0);
    PspSchedule();
    EXPECT_EQ(world.At(2, 0)->state, THREAD_ENDED);
    ASSERT_EQ(threadReaperQueue.count, 1);
    void* queued;
    ASSERT_EQ(PspDequeue(&threadReaperQueue, &queued), 1u);
    EXPECT_EQ(queued, world.At(2, 0));
}

TEST_F(SchedulerTest, TimerTaskCountsSchedulesAndAcknowledges)
{
    World world({"UR"});
    currentThread = world.At(0, 0);
    sim::SetInterruptsEnabled(true);
    EXPECT_THROW(PspTimerTask(), sim::TaskReturned);
    EXPECT_EQ(tickCount, 1u);
    EXPECT_EQ(currentThread, world.At(0, 1));
    EXPECT_FALSE(sim::InterruptsEnabled());
    EXPECT_EQ(sim::PortLog().back(), (sim::PortAccess{0x20, 0x20, true}));
}

namespace {

constexpr uint32_t WATCHDOG_CHARACTER = HAL_TEXT_BUFFER_ADDRESS + 2 * 79;

// Runs the yield task for a number of passes; after each pass calls
// observe(pass), which may change the watchdog.
void RunYieldTask(uint32_t passes, const std::function<void(uint32_t)>& observe)
{
    uint32_t pass = 0;
    sim::SetTaskReturnHook([&] {
        observe(++pass);
        if (pass == passes)
            throw StopRunning{};
    });
    EXPECT_THROW(PspYieldTask(), StopRunning);
    sim::SetTaskReturnHook(nullptr);
}

char WatchdogCell() { return static_cast<char>(*HalPhysicalPointer(WATCHDOG_CHARACTER)); }

} // namespace

TEST_F(SchedulerTest, SpinnerMovesOnEvery51stYield)
{
    World world({"U"});
    currentThread = world.At(0, 0);
    HalPhysicalPointer(WATCHDOG_CHARACTER)[0] = 'x';
    HalPhysicalPointer(WATCHDOG_CHARACTER)[1] = 0x5A;
    std::string moves;
    char last = 'x';
    RunYieldTask(51 * 9, [&](uint32_t pass) {
        if (WatchdogCell() != last || pass % 51 == 0) {
            EXPECT_EQ(pass % 51, 0u) << "the spinner moved at yield " << pass;
            last = WatchdogCell();
            moves += last;
        }
    });
    // The first move shows the backslash; after eight moves the cycle repeats.
    EXPECT_EQ(moves, "\\|/-\\|/-\\");
    EXPECT_EQ(HalPhysicalPointer(WATCHDOG_CHARACTER)[1], 0x5A); // the attribute is never written
    EXPECT_EQ(PspYieldCount, 51u * 9);
}

TEST_F(SchedulerTest, SpinnerWithTheWatchdogOffAndOnAgain)
{
    World world({"U"});
    currentThread = world.At(0, 0);
    RunYieldTask(204, [&](uint32_t pass) {
        if (pass == 60) {
            EXPECT_EQ(PskSetWatchdog(0), 1u);
            EXPECT_EQ(WatchdogCell(), ' ');
        }
        if (pass == 153) {
            EXPECT_EQ(WatchdogCell(), ' ') << "moves go on unseen";
        }
        if (pass == 170) {
            PskSetWatchdog(1);
            EXPECT_EQ(WatchdogCell(), ' ') << "switching on draws nothing at once";
        }
    });
    // Moves at 51, 102, 153 and 204: the fourth shows entry 4 of the table.
    EXPECT_EQ(WatchdogCell(), '-');
}

TEST_F(SchedulerTest, SleepWaitsWholeTicksAndYieldsMeanwhile)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {19, 1}, {20, 2}, {25, 2}, {39, 2}, {40, 3}};
    for (const auto& [milliseconds, ticks] : cases) {
        for (uint32_t start : {0u, 0xFFFFFFFFu}) {
            tickCount = start;
            uint32_t yields = 0;
            sim::SetYieldHook([&] {
                yields++;
                tickCount++; // a timer tick while this thread waits
            });
            KrnSleep(milliseconds);
            EXPECT_EQ(tickCount - start, ticks) << milliseconds << " ms from tick " << start;
            EXPECT_EQ(yields, ticks);
        }
    }
    EXPECT_EQ(PskTicksToMilliseconds(50), 1000u);
    EXPECT_EQ(PskGetTickCount(), tickCount);
}
