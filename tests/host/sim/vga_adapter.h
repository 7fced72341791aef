// A model of the VGA adapter as far as the driver can tell it apart: the
// sequencer, CRT and graphics controllers behind their index ports (CRTC
// 0x00-0x07 write-protected while CRTC 0x11 bit 7 is set, 0x10 and 0x11
// hidden while CRTC 0x03 bit 7 is clear), the attribute controller's
// index/data flip-flop reset by reading 0x3DA, the DAC with its
// auto-incrementing read and write indexes, and the loss of sync when the
// clock select (miscellaneous output bits 2-3) changes while the sequencer
// runs (sequencer 0 = 0x03). The VGA driver's tests run on it because those
// are the traps a driver falls into on real adapters.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

namespace sim::vga {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t ATTRIBUTE = 0x3C0;
constexpr uint16_t MISC = 0x3C2;
constexpr uint16_t SEQ_INDEX = 0x3C4;
constexpr uint16_t SEQ_DATA = 0x3C5;
constexpr uint16_t DAC_READ_INDEX = 0x3C7;
constexpr uint16_t DAC_WRITE_INDEX = 0x3C8;
constexpr uint16_t DAC_DATA = 0x3C9;
constexpr uint16_t GC_INDEX = 0x3CE;
constexpr uint16_t GC_DATA = 0x3CF;
constexpr uint16_t CRTC_INDEX = 0x3D4;
constexpr uint16_t CRTC_DATA = 0x3D5;
constexpr uint16_t INPUT_STATUS = 0x3DA;

struct FakeVga {
    uint8_t misc = 0x00;
    uint8_t seqIndex = 0, crtcIndex = 0, gcIndex = 0, attrIndex = 0;
    uint8_t sequencer[5] = {};
    uint8_t crtc[25] = {};
    uint8_t graphics[9] = {};
    uint8_t attribute[21] = {};
    bool attrExpectsIndex = true;
    bool paletteSource = false;
    // Set for good by a clock change under a running sequencer.
    bool lostSync = false;
    uint8_t dac[256][3] = {};
    uint8_t dacReadIndex = 0, dacReadComponent = 0;
    uint8_t dacWriteIndex = 0, dacWriteComponent = 0;

    // Called after each write, for a test that watches the adapter's state
    // change as the driver goes.
    std::function<void()> afterWrite;

    uint8_t Read(uint16_t port);
    void Write(uint16_t port, uint8_t value);

    // CPU writes at 0xB8000 reach plane 2, byte for byte.
    bool FontPlaneOpen() const
    {
        return sequencer[0x02] == 0x04 && (sequencer[0x04] & 0x04) && !(graphics[0x05] & 0x10) &&
               !(graphics[0x06] & 0x02) && (graphics[0x06] & 0x0C) == 0x0C && graphics[0x04] == 2;
    }

    Bytes Sequencer() const { return Bytes(sequencer, sequencer + 5); }
    Bytes Crtc() const { return Bytes(crtc, crtc + 25); }
    Bytes Graphics() const { return Bytes(graphics, graphics + 9); }
    Bytes Attribute() const { return Bytes(attribute, attribute + 21); }
};

// DAC colours as the firmware might leave them: every component different.
inline uint8_t FirmwareColour(uint32_t dacRegister, uint32_t component)
{
    return static_cast<uint8_t>((dacRegister * 3 + component * 61 + 5) & 0x3F);
}

} // namespace sim::vga
