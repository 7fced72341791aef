// A model of the 765 floppy controller, of DMA channel 2 of the 8237 and of
// a real 3.5-inch 1.44 MB drive behind them, built from the controller's
// manual, the drive's timing and what QEMU and Bochs do: the main status
// register, the command and result phases, the interrupt line, the
// byte-pointer flip-flop and the transfer; and the drive's mechanics in
// modelled time: a disk turning at 300 rpm with its sectors passing the
// head one after the other, a motor that needs 500 ms to reach speed, 3 ms
// a step and 15 ms to settle, an 8272A's recalibration that gives up after
// 77 steps, the disk-change line and the write-protect tab. A read or write
// the real drive would fail (the motor not yet at speed, the head still
// settling, the wrong cylinder, no disk, a protected disk) fails here the
// way the controller reports it. What is written stays on the model's disk,
// and a power cut after any sector can be staged.
//
// Time moves only as the hardware takes it: each port access costs
// usPerAccess, a yield lets the other threads run to the next timer tick,
// and the kernel's tickCount follows the modelled clock (one tick every 20
// ms). The driver's tests run on it so that a step out of protocol shows as
// a violation, and so that a drive can fail at any step on demand. It
// raises the driver's interrupt routine itself, so only the floppy tests
// link it (floppy.cmake).
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim::floppy {

constexpr uint16_t DOR = 0x3F2;
constexpr uint16_t MSR = 0x3F4;
constexpr uint16_t DATA = 0x3F5;
constexpr uint16_t CCR = 0x3F7; // written
constexpr uint16_t DIR = 0x3F7; // read
// The system timer's counter, which the driver reads for its short waits.
constexpr uint16_t PIT_COUNTER = 0x40;
constexpr uint16_t PIT_MODE = 0x43;
constexpr uint32_t SECTOR = 512;
constexpr uint32_t TRACK_BYTES = 18 * SECTOR;

// The drive's times, in microseconds.
constexpr uint64_t REVOLUTION_US = 200000; // 300 rpm
constexpr uint64_t SECTOR_US = REVOLUTION_US / 18; // on average, gaps included
// Where the sectors lie on a track, at 500 kbit/s (16 us a byte): after the
// index pulse the gaps and index mark (about 146 bytes), then each sector
// with its ID field, gaps and data (658 bytes), then the gap to the next
// index (about 510 bytes). Both heads see the same angles.
constexpr uint64_t FIRST_ID_US = 2300;
constexpr uint64_t SECTOR_SLOT_US = 10530;
constexpr uint64_t STEP_US = 3000;
constexpr uint64_t SETTLE_US = 15000;
constexpr uint64_t SPIN_UP_US = 500000;
constexpr uint64_t TICK_US = 20000;
constexpr uint32_t RECALIBRATE_STEP_LIMIT = 77;

// The steps of one attempt that end with an interrupt.
enum class Step { None, Reset, Recalibrate, Seek, Read, Write };

// What a disk holds until it is written: every byte names its disk,
// cylinder, head, sector and offset, so a copy from the wrong place or the
// wrong disk shows.
uint8_t SectorByte(uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t offset, uint32_t disk = 1);

// "" when buffer holds count sectors of the disk from cylinder, head,
// sector on; otherwise where it first differs.
std::string SectorMismatch(const uint8_t* buffer, uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t count,
                           uint32_t disk = 1);

// The physical limit of reading the sectors in this order, in
// microseconds: 11.1 ms each, and for each change of cylinder 3 ms a
// cylinder stepped and 15 ms of settle.
uint64_t DriveLimitUs(const std::vector<uint16_t>& lbas);

// A number as the messages show it: "0x3F2".
std::string Hex(uint32_t value);

// Faults of the controller. They show in its first `attempts` attempts (an
// attempt begins each time the controller leaves reset).
struct Faults {
    uint32_t attempts = 99;
    Step silent = Step::None;      // this step's interrupt never comes
    Step early = Step::None;       // an interrupt on the step's first byte instead of at its end
    Step stuckAfter = Step::None;  // from this step on the status register shows no RQM
    uint8_t recalibrateSt0 = 0x20; // after RECALIBRATE
    uint8_t recalibrateCylinder = 0;
    uint8_t seekMiss = 0; // added to the cylinder a seek reaches
    uint8_t seekSt0 = 0;  // or-ed into the status after SEEK
    uint8_t readSt0 = 0;           // or-ed into the READ DATA result
    uint8_t readSt1 = 0;
    uint8_t readSt2 = 0;
    uint8_t writeSt0 = 0; // or-ed into the WRITE DATA result; a write that fails so commits nothing
    uint8_t writeSt1 = 0;
    uint8_t writeSt2 = 0;
};

// What the drive was asked to do, and what went wrong that a driver built
// for real drives never lets happen.
struct DriveLog {
    uint32_t recalibrations = 0;
    uint32_t seeks = 0;
    uint32_t reads = 0;
    uint32_t failedReads = 0;
    uint32_t readsBeforeSpeed = 0;   // READ DATA while the motor was spinning up
    uint32_t readsWhileSettling = 0; // READ DATA within 15 ms of a step
    uint32_t equipmentChecks = 0;    // recalibrations that ran out of steps
    uint32_t writes = 0;
    uint32_t failedWrites = 0;
    uint32_t writesBeforeSpeed = 0;
    uint32_t writesWhileSettling = 0;
    uint32_t sectorsWritten = 0; // committed to the disk
};

class FakeController {
public:
    Faults faults;
    uint32_t usPerAccess = 20000; // a tick per access, unless a test models the bus
    uint32_t startTick = 0;       // tickCount at modelled time 0
    std::vector<std::string> violations;
    uint32_t attempts = 0;
    DriveLog log;
    // Run after each yield has moved the clock on, standing in for what
    // other threads would do meanwhile.
    std::function<void()> afterYield;
    // Where in the port log each interrupt came: the index of the first
    // access after the one that raised it.
    std::vector<size_t> interruptLogIndexes;

    // QEMU keeps one track number for the controller and the drive: a read
    // that reaches sector 18 leaves it on the next cylinder (without a step
    // pulse), and READ DATA moves it to the command's cylinder.
    bool qemuTrack = false;

    // The drive at power-on: motor off, the head where it was left, the
    // disk-change line set (drives raise it at power-on).
    uint32_t headCylinder = 0x33;
    bool diskIn = true;
    uint32_t disk = 1;
    bool changeLine = true;
    // The disk's tab: WRITE DATA ends at once with ST1's not-writable bit.
    bool writeProtected = false;
    // The power fails after this many more sectors are written: from then
    // on nothing reaches the disk, the rest of that command included.
    uint32_t sectorsBeforePowerCut = ~uint32_t{0};

    // From now on the controller answers the simulated machine's ports and
    // the yields move its clock.
    void Install();

    // The motor as the boot loader leaves it: turning at speed.
    void MotorAlreadyTurning();
    bool MotorOn() const { return (dor & 0x10) != 0; }
    uint8_t DorValue() const { return dor; }

    // The user at the drive: another disk in, or none.
    void SwapDisk(uint32_t newDisk);
    void EjectDisk();
    // The 512 bytes of a sector of the disk in the drive (or of another).
    std::vector<uint8_t> DiskSector(uint32_t lba) const { return DiskSectorOf(disk, lba); }
    std::vector<uint8_t> DiskSectorOf(uint32_t diskNumber, uint32_t lba) const;

    uint64_t Now() const { return now; }
    void Advance(uint64_t us);

private:
    uint64_t now = 0;
    uint8_t dor = 0;
    uint8_t dataRate = 0x02; // 250 kbit/s until the driver sets it
    std::vector<uint8_t> command;
    std::deque<uint8_t> results;
    uint32_t resetStatuses = 0;
    bool seekStatus = false;
    uint8_t seekSt0 = 0;
    uint8_t presentCylinder = 0; // what the controller believes: its PCN
    bool interruptLine = false;
    bool reading = false; // a read's access is logged after its answer
    // The timer's counter as latched, and how many of its bytes are left.
    uint16_t timerLatch = 0;
    uint32_t timerLatchBytes = 0;
    bool stuck = false;
    uint64_t motorOnAt = 0;
    uint64_t stepsEndAt = 0;   // the last step's end: settled 15 ms later
    // The command in its execution phase and when it ends.
    Step pending = Step::None;
    uint64_t pendingAt = 0;
    uint8_t pendingC = 0, pendingH = 0, pendingR = 0;
    uint8_t pendingSt0 = 0, pendingSt1 = 0, pendingSt2 = 0;
    bool pendingTransfer = false;
    // DMA channel 2; the flip-flop left set, as a careless BIOS might.
    bool flipFlop = true;
    bool dmaMasked = true;
    uint8_t dmaMode = 0;
    uint8_t dmaPage = 0x55;
    uint16_t dmaAddress = 0x5555;
    uint16_t dmaCount = 0x5555;
    // The sectors written, by disk << 16 | LBA.
    std::map<uint32_t, std::vector<uint8_t>> writtenSectors;

    bool Faulty() const { return attempts <= faults.attempts; }
    bool InReset() const { return (dor & 0x04) == 0; }
    bool AtSpeed() const { return MotorOn() && now - motorOnAt >= SPIN_UP_US; }

    void Interrupt();
    void Complete(Step step);
    void Finish();
    void Write(uint16_t port, uint8_t value);
    void Load(uint16_t& reg, uint8_t value);
    uint8_t Read(uint16_t port);
    void CommandByte(uint8_t value);
    void Execute();
    void MoveHead(uint32_t steps, int32_t direction);
    void SenseDriveStatus();
    void DataCommand(bool write);
    void Transfer(uint8_t c, uint8_t h, uint8_t r);
    void TakeWrite(uint8_t c, uint8_t h, uint8_t r);
};

} // namespace sim::floppy
