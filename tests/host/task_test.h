// A fixture for the task manager: a simulated 4 MB machine with a fresh
// pool, the descriptor table as the kernel starts with it, and the task
// manager's globals at their start values.
#pragma once

#include <cstring>

#include "boot/gdt.h"
#include "mm/memory.h"
#include "ps/process.h"
#include "ps/task_globals.h"
#include "ps/scheduler.h"
#include "ps/system_process.h"
#include "ps/system_process_internal.h"
#include "tests/host/sim/sim_test.h"

// Ends a thread body or a task loop that never returns by itself.
struct StopRunning {};

class TaskTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        static const KrnGdtImage initialGdt = KrnGdt;
        KrnGdt = initialGdt;
        sim::SetRamBytes(4u << 20);
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
        processCount = 0;
        nextProcessId = 0;
        currentThread = nullptr;
        processList = nullptr;
        tickCount = 0;
        watchdogOn = 1;
        std::memset(&processReaperQueue, 0, sizeof processReaperQueue);
        std::memset(&threadReaperQueue, 0, sizeof threadReaperQueue);
    }

    // The eight bytes of a GDT slot.
    static std::vector<uint8_t> Descriptor(uint16_t selector)
    {
        const uint8_t* slot = KrnGdt.descriptors[selector / 8].bytes;
        return {slot, slot + 8};
    }

    // The base of a TSS descriptor.
    static uint32_t DescriptorBase(uint16_t selector)
    {
        const uint8_t* d = KrnGdt.descriptors[selector / 8].bytes;
        return d[2] | d[3] << 8 | d[4] << 16 | static_cast<uint32_t>(d[7]) << 24;
    }

    static uint32_t Address(const void* pointer) { return reinterpret_cast<uint32_t>(pointer); }
};
