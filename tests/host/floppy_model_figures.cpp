// The floppy driver's figures on the host drive model, for tools/bench:
// the modelled time of reading a 64 KB file the way the file system reads
// it (one cluster a request, after the FAT and the root directory), beside
// the drive's physical limit, and the drive commands it took.
#include <cstdio>
#include <vector>

#include "boot/memory_map.h"
#include "drivers/floppy.h"
#include "drivers/floppy_internal.h"
#include "tests/host/sim/floppy_controller.h"
#include "tests/host/sim/sim_machine.h"

using namespace sim::floppy;

namespace {

constexpr uint16_t FIRST_DATA_SECTOR = 33;
constexpr uint32_t FILE_SECTORS = 128;

struct Run {
    double ms;
    DriveLog log;   // for the sectors
    DriveLog total; // the FAT and root directory too
    double totalMs;
};

// Reads the sectors one request each, on a drive as start-up leaves it
// (motorTurning) or from power-on; 0 ms if a read failed.
Run ReadFile(bool motorTurning, const std::vector<uint16_t>& sectors)
{
    sim::Reset();
    FddpDrive = {};
    FddpDriveCounts = {};
    FakeController fdc;
    fdc.usPerAccess = 1; // an ISA bus cycle
    fdc.headCylinder = 2;
    fdc.Install();
    if (motorTurning)
        fdc.MotorAlreadyTurning();
    static uint8_t buffer[14 * SECTOR];
    if (!FddpTransferSectors(FDD_OPERATION_READ, 1, 9, buffer) ||
        !FddpTransferSectors(FDD_OPERATION_READ, 19, 14, buffer))
        return {0, fdc.log, fdc.log, 0};
    const DriveLog before = fdc.log;
    const uint64_t start = fdc.Now();
    for (uint16_t lba : sectors) {
        if (!FddpTransferSectors(FDD_OPERATION_READ, lba, 1, buffer))
            return {0, fdc.log, fdc.log, 0};
    }
    DriveLog used = fdc.log;
    used.recalibrations -= before.recalibrations;
    used.seeks -= before.seeks;
    used.reads -= before.reads;
    return {(fdc.Now() - start) / 1000.0, used, fdc.log, fdc.Now() / 1000.0};
}

} // namespace

int main()
{
    std::vector<uint16_t> sectors;
    for (uint32_t i = 0; i < FILE_SECTORS; i++)
        sectors.push_back(static_cast<uint16_t>(FIRST_DATA_SECTOR + i));
    const Run run = ReadFile(true, sectors);
    const double limit = DriveLimitUs(sectors) / 1000.0;
    if (run.ms == 0) {
        std::puts("  a read failed on the model");
        return 1;
    }
    std::printf("  64 KB file        %8.1f ms  limit %7.1f ms, ratio %.2f: 128 sectors from LBA 33, one request each,\n"
                "                    after the FAT and root directory, the motor turning as the boot loader leaves it\n",
                run.ms, limit, run.ms / limit);
    std::printf("  drive commands    %u recalibrations, %u seeks, %u reads for those 128 sectors (%u failed,\n"
                "                    %u before the motor was at speed, %u while the head settled)\n",
                run.log.recalibrations, run.log.seeks, run.log.reads, run.log.failedReads, run.log.readsBeforeSpeed,
                run.log.readsWhileSettling);
    const Run cold = ReadFile(false, {FIRST_DATA_SECTOR});
    std::printf("  from power-on     %8.1f ms  the FAT and the root directory with the motor off at first: %u reads,\n"
                "                    %u failed (the first waits 500 ms for the motor)\n",
                cold.totalMs, cold.total.reads, cold.total.failedReads);
    std::puts("  Modelled time: a 300 rpm drive with the sectors' places on the track, 3 ms a step, 15 ms of settle,\n"
              "  500 ms of spin-up, 1 us a port access and a yield to the next 20 ms tick; the limit is 11.1 ms a\n"
              "  sector and 3 ms a cylinder stepped plus 15 ms of settle per cylinder change.");
    return 0;
}
