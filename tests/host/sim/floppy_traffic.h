// The port traffic that the floppy driver's design fixes, in the pieces the
// tests put together: an attempt from the controller's reset through the
// recalibration, the seek, the DMA set-up and the read to the motor's stop.
// The pieces follow the controller model's answers (floppy_controller.h).
#pragma once

#include <stdint.h>

#include <vector>

#include "tests/host/sim/floppy_controller.h"
#include "tests/host/sim/port_traffic.h"

namespace sim::floppy {

// Every access so far but the polls of the status register and the looks
// at the timer's counter.
Traffic Observed();
// The values written to the digital output register so far.
std::vector<uint8_t> DorWrites();

// The motor bit on, with the controller still in reset: the first access of
// a request when the motor was off and the controller never started.
inline const Traffic MOTOR_ON = {W(DOR, 0x10)};
// A reset that keeps the motor turning, the four statuses of the reset,
// data rate, SPECIFY.
Traffic StartTraffic();

// The disk-change line read before a request's first step.
inline const Traffic LINE_SET = {R(DIR, 0x80)};
inline const Traffic LINE_CLEAR = {R(DIR, 0x00)};

inline const Traffic RECALIBRATE_COMMAND = {W(DATA, 0x07), W(DATA, 0x00)};
inline const Traffic RECALIBRATE_STATUS = {W(DATA, 0x08), R(DATA, 0x20), R(DATA, 0x00)};

Traffic SeekCommand(uint8_t cylinder, uint8_t head);
Traffic SeekStatus(uint8_t cylinder, uint8_t head);
// A seek with its status; the head and cylinder as the driver names them.
Traffic Seek(uint8_t cylinder, uint8_t head);

// Channel 2 in a mode (0x46 into memory, 0x4A out of it) for sectors
// firstSector on, each at its place in the buffer at address 0.
Traffic DmaProgramFor(uint8_t mode, uint8_t firstSector, uint8_t sectors);
// Channel 2 for sectors firstSector to 18 into their places in the buffer.
Traffic DmaProgram(uint8_t firstSector);
Traffic ReadCommand(uint8_t cylinder, uint8_t head, uint8_t firstSector);
Traffic ReadResult(uint8_t cylinder, uint8_t head, uint8_t st0, uint8_t st1 = 0, uint8_t st2 = 0);
// The first status byte of a read that went well.
uint8_t NormalSt0(uint8_t head);
// The DMA program, READ DATA and the result of a read that went well.
Traffic Read(uint8_t cylinder, uint8_t head, uint8_t firstSector);

// SENSE DRIVE STATUS of drive 0 and its ST3.
Traffic SenseDriveStatus(uint8_t st3);
Traffic WriteCommand(uint8_t cylinder, uint8_t head, uint8_t firstSector);
// The DMA program, WRITE DATA and the result of a write that went well.
Traffic Write(uint8_t cylinder, uint8_t head, uint8_t firstSector, uint8_t sectors);

// The first request after power-on, for a sector of cylinder 0 or 1 (the
// head stepped to cylinder 1 to lower the disk-change line, then to the
// request's cylinder): motor, reset, the line, recalibration, the steps.
Traffic FirstRequestTo(uint8_t cylinder, uint8_t head);

} // namespace sim::floppy
