// The floppy controller, DMA and drive model; see floppy_controller.h.
#include "tests/host/sim/floppy_controller.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include "drivers/floppy.h"
#include "drivers/floppy_internal.h"
#include "hal/processor.h"
#include "ps/scheduler.h"
#include "tests/host/sim/sim_machine.h"
#include "ps/task_globals.h"

namespace sim::floppy {
namespace {

constexpr uint64_t NEVER = ~uint64_t{0};
constexpr uint32_t LAST_CYLINDER = 79;

uint32_t Lba(uint32_t c, uint32_t h, uint32_t r) { return c * 36 + h * 18 + r - 1; }

Step StepOf(uint8_t code)
{
    switch (code) {
    case 0x07: return Step::Recalibrate;
    case 0x0F: return Step::Seek;
    case 0xE6: return Step::Read;
    case 0xC5: return Step::Write;
    default: return Step::None;
    }
}

size_t CommandLength(uint8_t code)
{
    switch (code) {
    case 0x03: return 3; // SPECIFY
    case 0x04: return 2; // SENSE DRIVE STATUS
    case 0x07: return 2; // RECALIBRATE
    case 0x08: return 1; // SENSE INTERRUPT STATUS
    case 0x0F: return 3; // SEEK
    case 0xE6: return 9; // READ DATA
    case 0xC5: return 9; // WRITE DATA
    default: return 0;
    }
}

} // namespace

uint8_t SectorByte(uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t offset, uint32_t disk)
{
    return static_cast<uint8_t>(offset + sector * 37 + head * 101 + cylinder * 13 + (disk - 1) * 59);
}

std::string SectorMismatch(const uint8_t* buffer, uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t count,
                           uint32_t disk)
{
    for (uint32_t k = 0; k < count * SECTOR; k++) {
        const uint8_t wanted = SectorByte(cylinder, head, sector + k / SECTOR, k % SECTOR, disk);
        if (buffer[k] != wanted)
            return "byte " + std::to_string(k) + " is " + Hex(buffer[k]) + ", not " + Hex(wanted);
    }
    return "";
}

uint64_t DriveLimitUs(const std::vector<uint16_t>& lbas)
{
    uint64_t limit = 0;
    for (size_t i = 0; i < lbas.size(); i++) {
        limit += SECTOR_US;
        if (i > 0 && lbas[i] / 36 != lbas[i - 1] / 36)
            limit += STEP_US * static_cast<uint64_t>(std::abs(lbas[i] / 36 - lbas[i - 1] / 36)) + SETTLE_US;
    }
    return limit;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

void FakeController::Install()
{
    sim::SetPortWriter([this](uint16_t port, uint8_t value) { Write(port, value); });
    sim::SetPortReader([this](uint16_t port) { return Read(port); });
    // The other threads run until the timer takes the processor back.
    sim::SetYieldHook([this] {
        Advance((now / TICK_US + 1) * TICK_US - now);
        if (afterYield)
            afterYield();
    });
    Advance(0);
}

void FakeController::MotorAlreadyTurning()
{
    dor |= 0x10;
    motorOnAt = now;
    now += SPIN_UP_US;
    startTick -= static_cast<uint32_t>(SPIN_UP_US / TICK_US);
    Advance(0);
}

void FakeController::SwapDisk(uint32_t newDisk)
{
    disk = newDisk;
    diskIn = true;
    changeLine = true;
}

void FakeController::EjectDisk()
{
    diskIn = false;
    changeLine = true;
}

std::vector<uint8_t> FakeController::DiskSectorOf(uint32_t diskNumber, uint32_t lba) const
{
    const auto found = writtenSectors.find(diskNumber << 16 | lba);
    if (found != writtenSectors.end())
        return found->second;
    std::vector<uint8_t> bytes(SECTOR);
    for (uint32_t k = 0; k < SECTOR; k++)
        bytes[k] = SectorByte(lba / 36, lba % 36 / 18, lba % 18 + 1, k, diskNumber);
    return bytes;
}

void FakeController::Advance(uint64_t us)
{
    now += us;
    tickCount = startTick + static_cast<uint32_t>(now / TICK_US);
    if (pending != Step::None && now >= pendingAt)
        Finish();
}

void FakeController::Interrupt()
{
    interruptLine = true;
    interruptLogIndexes.push_back(sim::PortLog().size() + (reading ? 1 : 0));
    FddpHandleInterrupt();
}

// The end of a step. The 8259 is edge-triggered: while the line is still
// high from an unacknowledged interrupt, no new one arrives.
void FakeController::Complete(Step step)
{
    if (Faulty() && step != Step::None && faults.stuckAfter == step)
        stuck = true;
    if (Faulty() && (faults.silent == step || faults.early == step))
        return;
    if (!interruptLine)
        Interrupt();
}

// The execution phase of the pending command is over.
void FakeController::Finish()
{
    const Step step = pending;
    pending = Step::None;
    if (step == Step::Write) {
        if (pendingTransfer)
            TakeWrite(pendingC, pendingH, pendingR);
        if ((pendingSt0 & 0xC0) != 0)
            log.failedWrites++;
        results = {pendingSt0, pendingSt1, pendingSt2, pendingC, pendingH, 18, 2};
    } else if (step == Step::Read) {
        if (pendingTransfer) {
            Transfer(pendingC, pendingH, pendingR);
            if (qemuTrack) {
                headCylinder = std::min(headCylinder + 1, LAST_CYLINDER);
                presentCylinder = static_cast<uint8_t>(headCylinder);
            }
        }
        if ((pendingSt0 & 0xC0) != 0)
            log.failedReads++;
        results = {pendingSt0, pendingSt1, pendingSt2, pendingC, pendingH, 18, 2};
    } else {
        seekStatus = true;
    }
    Complete(step);
}

void FakeController::Write(uint16_t port, uint8_t value)
{
    Advance(usPerAccess);
    switch (port) {
    case DOR: {
        const bool wasInReset = InReset();
        const bool motorWasOn = MotorOn();
        if ((value & 0x03) != 0)
            violations.push_back("another drive selected: " + Hex(value));
        dor = value;
        if (MotorOn() && !motorWasOn)
            motorOnAt = now;
        if (InReset()) {
            command.clear();
            results.clear();
            resetStatuses = 0;
            seekStatus = false;
            interruptLine = false;
            stuck = false;
            pending = Step::None;
            presentCylinder = 0; // a reset forgets where the head is
        } else if (wasInReset) {
            attempts++;
            resetStatuses = 4;
            Complete(Step::Reset);
        }
        break;
    }
    case CCR: dataRate = value; break;
    case PIT_MODE:
        if (value != 0x00) {
            violations.push_back("timer mode " + Hex(value));
            break;
        }
        // Channel 0 counts down from its divisor to 1 within each tick.
        timerLatch = static_cast<uint16_t>(HAL_TIMER_DIVISOR - now % TICK_US * HAL_TIMER_DIVISOR / TICK_US);
        timerLatchBytes = 2;
        break;
    case DATA: CommandByte(value); break;
    case 0x0A:
        if ((value & 3) == 2)
            dmaMasked = (value & 4) != 0;
        break;
    case 0x0B:
        if ((value & 3) == 2)
            dmaMode = value;
        break;
    case 0x0C: flipFlop = false; break;
    case 0x04: Load(dmaAddress, value); break;
    case 0x05: Load(dmaCount, value); break;
    case 0x81: dmaPage = value; break;
    default: violations.push_back("write to port " + Hex(port));
    }
}

void FakeController::Load(uint16_t& reg, uint8_t value)
{
    reg = flipFlop ? static_cast<uint16_t>((reg & 0x00FF) | value << 8) : static_cast<uint16_t>((reg & 0xFF00) | value);
    flipFlop = !flipFlop;
}

uint8_t FakeController::Read(uint16_t port)
{
    reading = true;
    Advance(usPerAccess);
    reading = false;
    if (port == MSR) {
        if (InReset())
            violations.push_back("status register read in reset");
        if (stuck || pending == Step::Read || pending == Step::Write)
            return 0x10;
        if (!results.empty())
            return 0xD0;
        // Ready for a command while the head steps; drive 0 busy meanwhile.
        return pending == Step::None ? 0x80 : 0x81;
    }
    if (port == DATA) {
        if (results.empty() || stuck) {
            violations.push_back("data register read outside a result phase");
            return 0xFF;
        }
        const uint8_t value = results.front();
        results.pop_front();
        if (results.empty())
            interruptLine = false;
        return value;
    }
    if (port == PIT_COUNTER) {
        if (timerLatchBytes == 0) {
            violations.push_back("timer counter read without a latch");
            return 0xFF;
        }
        return static_cast<uint8_t>(timerLatch >> (8 * (2 - timerLatchBytes--)));
    }
    if (port == DIR) {
        // The drive drives the line only while it is selected, which on a
        // PC takes its motor bit.
        if (!MotorOn())
            violations.push_back("disk-change line read while the drive is not selected");
        return changeLine ? 0x80 : 0x00;
    }
    violations.push_back("read of port " + Hex(port));
    return 0xFF;
}

void FakeController::CommandByte(uint8_t value)
{
    if (InReset())
        violations.push_back("command byte in reset");
    if (!results.empty() || stuck)
        violations.push_back("command byte " + Hex(value) + " while a result phase is pending");
    if (command.empty() && pending != Step::None)
        violations.push_back("command " + Hex(value) + " while the previous one still runs");
    command.push_back(value);
    const size_t length = CommandLength(command[0]);
    if (length == 0) {
        violations.push_back("unknown command " + Hex(command[0]));
        command.clear();
        return;
    }
    if (command.size() == 1 && Faulty() && faults.early != Step::None && faults.early == StepOf(value))
        Interrupt();
    if (command.size() < length)
        return;
    Execute();
    command.clear();
}

// The head steps; each step with a disk inside lowers the change line.
void FakeController::MoveHead(uint32_t steps, int32_t direction)
{
    for (uint32_t i = 0; i < steps; i++) {
        const int32_t next = static_cast<int32_t>(headCylinder) + direction;
        if (next >= 0 && next <= static_cast<int32_t>(LAST_CYLINDER))
            headCylinder = static_cast<uint32_t>(next);
        if (diskIn)
            changeLine = false;
    }
    pendingAt = now + steps * STEP_US;
    if (steps > 0)
        stepsEndAt = pendingAt;
}

void FakeController::Execute()
{
    switch (command[0]) {
    case 0x08:
        interruptLine = false;
        if (resetStatuses > 0) {
            results = {static_cast<uint8_t>(0xC0 | (4 - resetStatuses)), 0};
            resetStatuses--;
        } else if (seekStatus) {
            results = {seekSt0, presentCylinder};
            seekStatus = false;
        } else {
            results = {0x80};
        }
        break;
    case 0x03:
        if (command[1] != 0xDF || command[2] != 0x02)
            violations.push_back("unexpected SPECIFY");
        break;
    case 0x07: {
        if (command[1] != 0)
            violations.push_back("RECALIBRATE of another drive");
        log.recalibrations++;
        // The controller steps out until track 0 shows, at most 77 times.
        const bool shortOfTrack0 = headCylinder > RECALIBRATE_STEP_LIMIT;
        MoveHead(shortOfTrack0 ? RECALIBRATE_STEP_LIMIT : headCylinder, -1);
        if (shortOfTrack0)
            log.equipmentChecks++;
        presentCylinder = Faulty() ? faults.recalibrateCylinder : 0;
        seekSt0 = shortOfTrack0 ? 0x70 : Faulty() ? faults.recalibrateSt0 : 0x20;
        pending = Step::Recalibrate;
        if (pendingAt == now)
            Finish();
        break;
    }
    case 0x0F: {
        log.seeks++;
        const uint8_t target = command[2];
        const int32_t distance = static_cast<int32_t>(target) - presentCylinder;
        MoveHead(static_cast<uint32_t>(std::abs(distance)), distance < 0 ? -1 : 1);
        // A missed seek: the head and the controller both end elsewhere.
        const uint8_t miss = Faulty() ? faults.seekMiss : 0;
        headCylinder = std::min(headCylinder + miss, LAST_CYLINDER);
        presentCylinder = static_cast<uint8_t>(target + miss);
        seekSt0 = static_cast<uint8_t>(0x20 | (command[1] & 0x04) | (Faulty() ? faults.seekSt0 : 0)); // Bochs sets the head bit
        pending = Step::Seek;
        if (pendingAt == now)
            Finish();
        break;
    }
    case 0x04: SenseDriveStatus(); break;
    case 0xE6: DataCommand(false); break;
    case 0xC5: DataCommand(true); break;
    }
}

// ST3: the tab, ready, track 0, two-sided, the head and drive asked for.
// The tab is seen only while the drive is selected.
void FakeController::SenseDriveStatus()
{
    if (!MotorOn())
        violations.push_back("SENSE DRIVE STATUS while the drive is not selected");
    results = {static_cast<uint8_t>((writeProtected ? 0x40 : 0) | 0x28 | (headCylinder == 0 ? 0x10 : 0) |
                                    (command[1] & 0x07))};
}

// READ DATA or WRITE DATA: the same parameters, times and failures, and
// the data taken by DMA the other way.
void FakeController::DataCommand(bool write)
{
    const char* name = write ? "WRITE DATA" : "READ DATA";
    const uint8_t c = command[2];
    const uint8_t h = command[3];
    const uint8_t r = command[4];
    if (command[1] != h * 4 || r < 1 || r > 18 || command[5] != 2 || command[6] != 18 || command[7] != 0x1B ||
        command[8] != 0xFF)
        violations.push_back(std::string("unexpected ") + name + " parameters");
    if ((dor & 0x18) != 0x18)
        violations.push_back(std::string(name) + " with DMA or the motor off");
    (write ? log.writes : log.reads)++;
    if (qemuTrack)
        headCylinder = presentCylinder = c;
    pending = write ? Step::Write : Step::Read;
    pendingC = c;
    pendingH = h;
    pendingR = r;
    pendingTransfer = false;
    // QEMU sets the seek-end bit on head-1 reads.
    pendingSt0 = static_cast<uint8_t>((h != 0 ? 0x20 : 0) | h << 2);
    pendingSt1 = 0;
    pendingSt2 = 0;
    const uint8_t failed = static_cast<uint8_t>(0x40 | h << 2);
    // Without a disk no index pulse comes: the controller waits for good.
    if (!diskIn) {
        pendingAt = NEVER;
        return;
    }
    // The controller gives up on a sector after two index pulses.
    // The controller reads ID fields as they pass until it finds sector r:
    // a command that comes after r's ID field waits a whole turn for it.
    const uint64_t phase = now % REVOLUTION_US;
    const uint64_t slot = FIRST_ID_US + (r - 1u) * SECTOR_SLOT_US;
    const uint64_t atSector = now + (slot >= phase ? slot - phase : REVOLUTION_US - phase + slot);
    const uint32_t sectors = (dmaCount + 1u) / SECTOR;
    if (write && writeProtected) {
        pendingSt0 = failed; // the drive's write-protect signal ends it before any byte
        pendingSt1 = 0x02;
        pendingAt = now;
    } else if (!AtSpeed()) {
        (write ? log.writesBeforeSpeed : log.readsBeforeSpeed)++;
        pendingSt0 = failed; // no address mark found while the disk is slow
        pendingSt1 = 0x01;
        pendingAt = now + 2 * REVOLUTION_US;
    } else if (dataRate != 0x00) {
        pendingSt0 = failed; // missing address mark at a wrong rate
        pendingSt1 = 0x01;
        pendingAt = now + 2 * REVOLUTION_US;
    } else if (atSector < stepsEndAt + SETTLE_US) {
        (write ? log.writesWhileSettling : log.readsWhileSettling)++;
        pendingSt0 = failed; // the ID field read while the head still moves
        pendingSt1 = 0x20;
        pendingAt = atSector + SECTOR_SLOT_US;
    } else if (c != headCylinder) {
        pendingSt0 = failed; // no such sector here
        pendingSt1 = 0x04;
        pendingAt = now + 2 * REVOLUTION_US;
    } else if (dmaMasked || dmaMode != (write ? 0x4A : 0x46)) {
        pendingSt0 = failed; // nobody takes or gives the data: overrun, underrun
        pendingSt1 = 0x10;
        pendingAt = atSector + SECTOR_SLOT_US;
    } else {
        if (sectors * SECTOR != dmaCount + 1u || r + sectors - 1 > 18)
            violations.push_back("a DMA count that is not whole sectors of the track side");
        pendingTransfer = true;
        pendingAt = atSector + sectors * SECTOR_SLOT_US;
    }
    if (Faulty()) {
        pendingSt0 |= write ? faults.writeSt0 : faults.readSt0;
        pendingSt1 |= write ? faults.writeSt1 : faults.readSt1;
        pendingSt2 |= write ? faults.writeSt2 : faults.readSt2;
    }
    // A write that fails has put nothing on the disk.
    if (write && (pendingSt0 & 0xC0) != 0)
        pendingTransfer = false;
}

// Sectors from r on, until the terminal count or the end of the track side;
// then the channel masks itself (no auto-initialisation).
void FakeController::Transfer(uint8_t c, uint8_t h, uint8_t r)
{
    const uint32_t address = static_cast<uint32_t>(dmaPage) << 16 | dmaAddress;
    const uint32_t bytes = dmaCount + 1u;
    for (uint32_t i = 0; i * SECTOR < bytes && r + i <= 18; i++) {
        const std::vector<uint8_t> sector = DiskSectorOf(disk, Lba(c, h, r + i));
        std::copy(sector.begin(), sector.begin() + std::min(SECTOR, bytes - i * SECTOR),
                  sim::Memory() + address + i * SECTOR);
    }
    dmaMasked = true;
}

// Sectors from r on out of memory onto the disk, until the terminal count,
// the end of the track side or the power cut.
void FakeController::TakeWrite(uint8_t c, uint8_t h, uint8_t r)
{
    const uint32_t address = static_cast<uint32_t>(dmaPage) << 16 | dmaAddress;
    const uint32_t sectors = (dmaCount + 1u) / SECTOR;
    for (uint32_t i = 0; i < sectors && r + i <= 18 && sectorsBeforePowerCut > 0; i++) {
        sectorsBeforePowerCut--;
        const uint8_t* bytes = sim::Memory() + address + i * SECTOR;
        writtenSectors[disk << 16 | Lba(c, h, r + i)] = std::vector<uint8_t>(bytes, bytes + SECTOR);
        log.sectorsWritten++;
    }
    dmaMasked = true;
}

} // namespace sim::floppy
