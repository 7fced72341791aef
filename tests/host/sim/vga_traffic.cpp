// The VGA driver's register sets and port traffic; see vga_traffic.h.
#include "tests/host/sim/vga_traffic.h"

#include <sstream>

namespace sim::vga {
namespace {

Bytes Hex(const char* text)
{
    Bytes bytes;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

} // namespace

Bytes RegisterSet::Flat() const
{
    Bytes flat{misc};
    for (const Bytes* group : {&sequencer, &crtc, &graphics, &attribute})
        flat.insert(flat.end(), group->begin(), group->end());
    return flat;
}

const RegisterSet TEXT_SET = {
    0x67,
    Hex("03 00 03 00 02"),
    Hex("5F 4F 50 82 55 81 BF 1F 00 4F 0D 0E 00 00 00 50 9C 0E 8F 28 1F 96 B9 A3 FF"),
    Hex("00 00 00 00 00 10 0E 00 FF"),
    Hex("00 01 02 03 04 05 14 07 38 39 3A 3B 3C 3D 3E 3F 0C 00 0F 08 00"),
};

const RegisterSet GRAPHICS_SET = {
    0x63,
    Hex("03 01 0F 00 0E"),
    Hex("5F 4F 50 82 54 80 BF 1F 00 41 00 00 00 00 00 00 9C 0E 8F 28 40 96 B9 A3 FF"),
    Hex("00 00 00 00 00 40 05 0F FF"),
    Hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 41 00 0F 00 00"),
};

Traffic RegisterTraffic(const Bytes& set, Unlock unlock)
{
    // The clock change with the sequencer held in synchronous reset; the
    // set's own sequencer index 0 lets it run again.
    Traffic t{W(SEQ_INDEX, 0x00), W(SEQ_DATA, 0x01), W(MISC, set[0])};
    for (uint8_t i = 0; i < 5; i++)
        t.insert(t.end(), {W(SEQ_INDEX, i), W(SEQ_DATA, set[1 + i])});
    t.insert(t.end(), {W(CRTC_INDEX, 0x03), R(CRTC_DATA, unlock.read03), W(CRTC_DATA, unlock.write03)});
    t.insert(t.end(), {W(CRTC_INDEX, 0x11), R(CRTC_DATA, unlock.read11), W(CRTC_DATA, unlock.write11)});
    for (uint8_t i = 0; i < 25; i++)
        t.insert(t.end(), {W(CRTC_INDEX, i), W(CRTC_DATA, set[6 + i])});
    for (uint8_t i = 0; i < 9; i++)
        t.insert(t.end(), {W(GC_INDEX, i), W(GC_DATA, set[31 + i])});
    for (uint8_t i = 0; i < 21; i++)
        t.insert(t.end(), {R(INPUT_STATUS, 0x00), W(ATTRIBUTE, i), W(ATTRIBUTE, set[40 + i])});
    t.insert(t.end(), {R(INPUT_STATUS, 0x00), W(ATTRIBUTE, 0x20)});
    return t;
}

Traffic FontTraffic()
{
    return {
        W(SEQ_INDEX, 0x04), W(SEQ_DATA, 0x06),
        W(GC_INDEX, 0x05), W(GC_DATA, 0x00),
        W(GC_INDEX, 0x06), W(GC_DATA, 0x0C),
        W(GC_INDEX, 0x04), W(GC_DATA, 0x02), W(SEQ_INDEX, 0x02), W(SEQ_DATA, 0x04),
        W(SEQ_INDEX, 0x02), W(SEQ_DATA, 0x03), W(SEQ_INDEX, 0x04), W(SEQ_DATA, 0x02),
        W(GC_INDEX, 0x04), W(GC_DATA, 0x00), W(GC_INDEX, 0x05), W(GC_DATA, 0x10),
        W(GC_INDEX, 0x06), W(GC_DATA, 0x0E),
    };
}

Traffic PaletteRestoreTraffic()
{
    Traffic t;
    for (uint8_t reg : TEXT_DAC_REGISTERS) {
        t.push_back(W(DAC_WRITE_INDEX, reg));
        for (uint32_t c = 0; c < 3; c++)
            t.push_back(W(DAC_DATA, FirmwareColour(reg, c)));
    }
    return t;
}

} // namespace sim::vga
