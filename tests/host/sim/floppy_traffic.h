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

// Every access so far but the polls of the status register.
Traffic Observed();
// The values written to the digital output register so far.
std::vector<uint8_t> DorWrites();

// Out of reset, the four statuses of the reset, data rate, SPECIFY.
Traffic StartTraffic();

inline const Traffic RECALIBRATE_COMMAND = {W(DATA, 0x07), W(DATA, 0x00)};
inline const Traffic RECALIBRATE_STATUS = {W(DATA, 0x08), R(DATA, 0x20), R(DATA, 0x00)};

Traffic SeekCommand(uint8_t cylinder, uint8_t head);
Traffic SeekStatus(uint8_t cylinder, uint8_t head);

// Channel 2 for one track side into the buffer at address 0.
inline const Traffic DMA_PROGRAM = {
    W(0x0A, 0x06), W(0x0B, 0x46), W(0x0C, 0x00), W(0x04, 0x00), W(0x04, 0x00),
    W(0x81, 0x00), W(0x0C, 0x00), W(0x05, 0xFF), W(0x05, 0x23), W(0x0A, 0x02),
};

Traffic ReadCommand(uint8_t cylinder, uint8_t head);
Traffic ReadResult(uint8_t cylinder, uint8_t head, uint8_t st0, uint8_t st1 = 0, uint8_t st2 = 0);
// The first status byte of a read that went well.
uint8_t NormalSt0(uint8_t head);

inline const Traffic MOTOR_OFF = {W(DOR, 0x00)};

Traffic SuccessfulAttempt(uint8_t cylinder, uint8_t head);

} // namespace sim::floppy
