// A fixture for the floppy driver's tests: the task manager's fixture with
// an empty request queue, a DMA buffer holding what an earlier track left,
// and the controller model answering the ports. Every test also proves that
// the driver never broke the controller's protocol.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "drivers/floppy.h"
#include "tests/host/sim/floppy_controller.h"
#include "tests/host/task_test.h"

class FloppyTest : public TaskTest {
protected:
    // What a buffer holds where the driver must not write.
    static constexpr uint8_t UNTOUCHED = 0xEE;

    sim::floppy::FakeController fdc;

    void SetUp() override
    {
        TaskTest::SetUp();
        std::memset(&FddpRequestQueue, 0, sizeof FddpRequestQueue);
        FddpRequestCount = 0;
        // Whatever an earlier track left in the DMA buffer.
        std::memset(sim::Memory() + HAL_DMA_BUFFER_ADDRESS, 0xA5, sim::floppy::TRACK_BYTES);
        fdc.Install();
        // The service thread runs with interrupts enabled.
        sim::SetInterruptsEnabled(true);
    }

    void TearDown() override
    {
        EXPECT_EQ(fdc.violations, std::vector<std::string>{});
        TaskTest::TearDown();
    }

    static bool AllBytes(const std::vector<uint8_t>& bytes, size_t from, uint8_t value)
    {
        for (size_t i = from; i < bytes.size(); i++) {
            if (bytes[i] != value)
                return false;
        }
        return true;
    }

    static PsThread* NewThread(uint32_t state)
    {
        PsProcess* process;
        EXPECT_EQ(PskCreateProcess(&process), 1u);
        PsThread* thread;
        EXPECT_EQ(PskCreateThread(&thread, process, Requester, 0, 0x1000, 0), 1u);
        thread->state = state;
        return thread;
    }

    static FddRequest Request(uint16_t lba, uint8_t count, void* buffer, PsThread* requester, uint32_t* result)
    {
        return {FDD_OPERATION_READ, lba, count, Address(buffer), requester, result};
    }

    // Runs the service thread until it finds the queue empty and yields.
    static void RunServiceThread()
    {
        sim::SetYieldHook([] { throw StopRunning{}; });
        EXPECT_THROW(FddpServiceThread(0), StopRunning);
        sim::SetYieldHook(nullptr);
    }

private:
    // The body of a requesting thread; the tests act for it.
    static uint32_t Requester(uint32_t) { return 0; }
};
