// A fixture for the floppy driver's tests: the task manager's fixture with
// an empty request queue, the driver as start-up leaves it, a DMA buffer
// holding what an earlier track left, and the controller and drive model
// answering the ports and keeping the time. Every test also proves that
// the driver never broke the controller's protocol.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "drivers/floppy.h"
#include "drivers/floppy_internal.h"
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
        FddpDriveCounts = {};
        FddpDrive = {};
        FddDiskChanges = 0;
        // Whatever an earlier track left in the DMA buffer.
        std::memset(sim::Memory() + HAL_DMA_BUFFER_ADDRESS, 0xA5, sim::floppy::TRACK_BYTES);
        // The BIOS's data area lies under the buffer: the motor off.
        sim::Memory()[HAL_BIOS_MOTOR_STATUS_ADDRESS] = 0;
        sim::Memory()[HAL_BIOS_MOTOR_COUNTDOWN_ADDRESS] = 0;
        fdc = sim::floppy::FakeController{};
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
        return {FDD_OPERATION_READ, lba, count, Address(buffer), requester, result, 0};
    }

    // Runs the service thread until it has served every request queued
    // and yields with its queue empty (its waits yield too).
    void RunServiceThread()
    {
        const uint32_t served = FddpRequestCount + FddpRequestQueue.count;
        fdc.afterYield = [served] {
            if (FddpRequestCount == served && FddpRequestQueue.count == 0)
                throw StopRunning{};
        };
        EXPECT_THROW(FddpServiceThread(0), StopRunning);
        fdc.afterYield = nullptr;
    }

    static uint32_t Transfer(uint16_t lba, uint8_t count, void* buffer)
    {
        return FddpTransferSectors(FDD_OPERATION_READ, lba, count, buffer);
    }

private:
    // The body of a requesting thread; the tests act for it.
    static uint32_t Requester(uint32_t) { return 0; }
};
