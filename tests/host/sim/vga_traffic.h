// What the VGA driver must write: the two modes' register values as the
// adapter's manual tables them, and the port traffic of writing a register
// set, the font and the text colours to the adapter model (vga_adapter.h).
#pragma once

#include <stdint.h>

#include "tests/host/sim/port_traffic.h"
#include "tests/host/sim/vga_adapter.h"

namespace sim::vga {

// A register set group by group.
struct RegisterSet {
    uint8_t misc;
    Bytes sequencer;
    Bytes crtc;
    Bytes graphics;
    Bytes attribute;

    // In the driver's order: misc, sequencer, CRTC, graphics, attribute.
    Bytes Flat() const;
};

extern const RegisterSet TEXT_SET;
extern const RegisterSet GRAPHICS_SET;

// The DAC registers that the text mode's sixteen colours use.
inline const uint8_t TEXT_DAC_REGISTERS[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                               0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// The unlock step: what the adapter answers for CRTC 0x03 and 0x11 and what
// goes back.
struct Unlock {
    uint8_t read03, write03, read11, write11;
};
// As the firmware leaves the adapter: CRTC 0-7 locked.
constexpr Unlock FIRMWARE_UNLOCK = {0x82, 0x82, 0x8E, 0x0E};

// The traffic of writing a register set, each value as it stands in set,
// the miscellaneous output inside a synchronous reset of the sequencer.
Traffic RegisterTraffic(const Bytes& set, Unlock unlock = FIRMWARE_UNLOCK);

// The traffic of writing the font: every value comes from the text set,
// whatever the registers read back.
Traffic FontTraffic();

// The traffic of giving the text colours back the values the firmware left
// in the DAC (FirmwareColour), as start-up read them.
Traffic PaletteRestoreTraffic();

} // namespace sim::vga
