// A model of the 765 floppy controller and of DMA channel 2 of the 8237,
// built from the controller's manual and from what QEMU and Bochs do: the
// main status register, the command and result phases, the interrupt line,
// the byte-pointer flip-flop and the transfer. The floppy driver's tests run
// on it so that a step out of protocol shows as a violation, and so that a
// drive can fail at any step on demand. It raises the driver's interrupt
// routine itself, so only the floppy tests link it (floppy.cmake).
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

namespace sim::floppy {

constexpr uint16_t DOR = 0x3F2;
constexpr uint16_t MSR = 0x3F4;
constexpr uint16_t DATA = 0x3F5;
constexpr uint16_t CCR = 0x3F7;
constexpr uint32_t SECTOR = 512;
constexpr uint32_t TRACK_BYTES = 18 * SECTOR;

// The steps of one attempt that end with an interrupt.
enum class Step { None, Reset, Recalibrate, Seek, Read };

// What the disk holds: every byte names its cylinder, head, sector and
// offset, so a copy from the wrong place shows.
uint8_t SectorByte(uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t offset);

// "" when buffer holds count sectors of the disk from cylinder, head,
// sector on; otherwise where it first differs.
std::string SectorMismatch(const uint8_t* buffer, uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t count);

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
};

class FakeController {
public:
    Faults faults;
    uint32_t ticksPerStatusRead = 1; // time that passes while the driver polls
    std::vector<std::string> violations;
    uint32_t attempts = 0;

    // From now on the controller answers the simulated machine's ports.
    void Install();

private:
    uint8_t dor = 0;
    uint8_t dataRate = 0x02; // 250 kbit/s until the driver sets it
    std::vector<uint8_t> command;
    std::deque<uint8_t> results;
    uint32_t resetStatuses = 0;
    bool seekStatus = false;
    uint8_t seekSt0 = 0;
    uint8_t cylinder = 0x33;
    bool interruptLine = false;
    bool stuck = false;
    // DMA channel 2; the flip-flop left set, as a careless BIOS might.
    bool flipFlop = true;
    bool dmaMasked = true;
    uint8_t dmaMode = 0;
    uint8_t dmaPage = 0x55;
    uint16_t dmaAddress = 0x5555;
    uint16_t dmaCount = 0x5555;

    bool Faulty() const { return attempts <= faults.attempts; }
    bool InReset() const { return (dor & 0x04) == 0; }

    void Interrupt();
    void Complete(Step step);
    void Write(uint16_t port, uint8_t value);
    void Load(uint16_t& reg, uint8_t value);
    uint8_t Read(uint16_t port);
    void CommandByte(uint8_t value);
    void Execute();
    void ReadData();
    void Transfer(uint8_t c, uint8_t h, uint8_t r);
};

} // namespace sim::floppy
