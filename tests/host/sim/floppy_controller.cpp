// The floppy controller and DMA model; see floppy_controller.h.
#include "tests/host/sim/floppy_controller.h"

#include <cstdio>

#include "drivers/floppy.h"
#include "ps/scheduler.h"
#include "tests/host/sim/sim_machine.h"

namespace sim::floppy {
namespace {

Step StepOf(uint8_t code)
{
    switch (code) {
    case 0x07: return Step::Recalibrate;
    case 0x0F: return Step::Seek;
    case 0xE6: return Step::Read;
    default: return Step::None;
    }
}

size_t CommandLength(uint8_t code)
{
    switch (code) {
    case 0x03: return 3; // SPECIFY
    case 0x07: return 2; // RECALIBRATE
    case 0x08: return 1; // SENSE INTERRUPT STATUS
    case 0x0F: return 3; // SEEK
    case 0xE6: return 9; // READ DATA
    default: return 0;
    }
}

} // namespace

uint8_t SectorByte(uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t offset)
{
    return static_cast<uint8_t>(offset + sector * 37 + head * 101 + cylinder * 13);
}

std::string SectorMismatch(const uint8_t* buffer, uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t count)
{
    for (uint32_t k = 0; k < count * SECTOR; k++) {
        const uint8_t wanted = SectorByte(cylinder, head, sector + k / SECTOR, k % SECTOR);
        if (buffer[k] != wanted)
            return "byte " + std::to_string(k) + " is " + Hex(buffer[k]) + ", not " + Hex(wanted);
    }
    return "";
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
}

void FakeController::Interrupt()
{
    interruptLine = true;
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

void FakeController::Write(uint16_t port, uint8_t value)
{
    switch (port) {
    case DOR: {
        const bool wasInReset = InReset();
        dor = value;
        if (InReset()) {
            command.clear();
            results.clear();
            resetStatuses = 0;
            seekStatus = false;
            interruptLine = false;
            stuck = false;
        } else if (wasInReset) {
            attempts++;
            resetStatuses = 4;
            Complete(Step::Reset);
        }
        break;
    }
    case CCR: dataRate = value; break;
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
    if (port == MSR) {
        tickCount += ticksPerStatusRead;
        if (InReset())
            violations.push_back("status register read in reset");
        if (stuck)
            return 0x10;
        return results.empty() ? 0x80 : 0xD0;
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
    violations.push_back("read of port " + Hex(port));
    return 0xFF;
}

void FakeController::CommandByte(uint8_t value)
{
    if (InReset())
        violations.push_back("command byte in reset");
    if (!results.empty() || stuck)
        violations.push_back("command byte " + Hex(value) + " while a result phase is pending");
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

void FakeController::Execute()
{
    switch (command[0]) {
    case 0x08:
        interruptLine = false;
        if (resetStatuses > 0) {
            results = {static_cast<uint8_t>(0xC0 | (4 - resetStatuses)), 0};
            resetStatuses--;
        } else if (seekStatus) {
            results = {seekSt0, cylinder};
            seekStatus = false;
        } else {
            results = {0x80};
        }
        break;
    case 0x03:
        if (command[1] != 0xDF || command[2] != 0x02)
            violations.push_back("unexpected SPECIFY");
        break;
    case 0x07:
        if (command[1] != 0)
            violations.push_back("RECALIBRATE of another drive");
        cylinder = Faulty() ? faults.recalibrateCylinder : 0;
        seekSt0 = Faulty() ? faults.recalibrateSt0 : 0x20;
        seekStatus = true;
        Complete(Step::Recalibrate);
        break;
    case 0x0F:
        cylinder = static_cast<uint8_t>(command[2] + (Faulty() ? faults.seekMiss : 0));
        seekSt0 = static_cast<uint8_t>(0x20 | (command[1] & 0x04) | (Faulty() ? faults.seekSt0 : 0)); // Bochs sets the head bit
        seekStatus = true;
        Complete(Step::Seek);
        break;
    case 0xE6: ReadData(); break;
    }
}

void FakeController::ReadData()
{
    const uint8_t c = command[2];
    const uint8_t h = command[3];
    const uint8_t r = command[4];
    if (command[1] != h * 4 || command[5] != 2 || command[6] != 18 || command[7] != 0x1B || command[8] != 0xFF)
        violations.push_back("unexpected READ DATA parameters");
    if ((dor & 0x18) != 0x18)
        violations.push_back("READ DATA with DMA or the motor off");
    // QEMU sets the seek-end bit on head-1 reads.
    uint8_t st0 = static_cast<uint8_t>((h != 0 ? 0x20 : 0) | h << 2);
    uint8_t st1 = 0;
    uint8_t st2 = 0;
    if (dataRate != 0x00) {
        st0 = static_cast<uint8_t>(0x40 | h << 2); // missing address mark at a wrong rate
        st1 = 0x01;
    } else if (c != cylinder) {
        st0 = static_cast<uint8_t>(0x40 | h << 2); // no such sector here
        st1 = 0x04;
    } else if (dmaMasked || dmaMode != 0x46) {
        st0 = static_cast<uint8_t>(0x40 | h << 2); // nobody takes the data: overrun
        st1 = 0x10;
    } else {
        Transfer(c, h, r);
    }
    if (Faulty()) {
        st0 |= faults.readSt0;
        st1 |= faults.readSt1;
        st2 |= faults.readSt2;
    }
    results = {st0, st1, st2, c, h, 18, 2};
    Complete(Step::Read);
}

// Sectors from r on, until the terminal count or the end of the track side;
// then the channel masks itself (no auto-initialisation).
void FakeController::Transfer(uint8_t c, uint8_t h, uint8_t r)
{
    const uint32_t address = static_cast<uint32_t>(dmaPage) << 16 | dmaAddress;
    const uint32_t bytes = dmaCount + 1u;
    for (uint32_t k = 0; k < bytes && r + k / SECTOR <= 18; k++)
        sim::Memory()[address + k] = SectorByte(c, h, r + k / SECTOR, k % SECTOR);
    dmaMasked = true;
}

} // namespace sim::floppy
