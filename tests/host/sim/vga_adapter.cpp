// The VGA adapter model; see vga_adapter.h.
#include "tests/host/sim/vga_adapter.h"

namespace sim::vga {

uint8_t FakeVga::Read(uint16_t port)
{
    switch (port) {
    case SEQ_DATA:
        return seqIndex < 5 ? sequencer[seqIndex] : 0xFF;
    case CRTC_DATA:
        // With CRTC 0x03 bit 7 clear, 0x10 and 0x11 read as the light pen latches.
        if ((crtcIndex == 0x10 || crtcIndex == 0x11) && !(crtc[0x03] & 0x80))
            return 0x00;
        return crtcIndex < 25 ? crtc[crtcIndex] : 0xFF;
    case GC_DATA:
        return gcIndex < 9 ? graphics[gcIndex] : 0xFF;
    case INPUT_STATUS:
        attrExpectsIndex = true;
        return 0x00;
    case DAC_DATA: {
        const uint8_t value = dac[dacReadIndex][dacReadComponent];
        if (++dacReadComponent == 3) {
            dacReadComponent = 0;
            dacReadIndex++;
        }
        return value;
    }
    default:
        return 0xFF;
    }
}

void FakeVga::Write(uint16_t port, uint8_t value)
{
    switch (port) {
    case MISC:
        if ((sequencer[0x00] & 0x03) == 0x03 && ((misc ^ value) & 0x0C) != 0)
            lostSync = true;
        misc = value;
        break;
    case SEQ_INDEX: seqIndex = value; break;
    case SEQ_DATA:
        if (seqIndex < 5)
            sequencer[seqIndex] = value;
        break;
    case CRTC_INDEX: crtcIndex = value; break;
    case CRTC_DATA:
        if (crtcIndex <= 0x07 && (crtc[0x11] & 0x80))
            break;
        if (crtcIndex < 25)
            crtc[crtcIndex] = value;
        break;
    case GC_INDEX: gcIndex = value; break;
    case GC_DATA:
        if (gcIndex < 9)
            graphics[gcIndex] = value;
        break;
    case ATTRIBUTE:
        if (attrExpectsIndex) {
            attrIndex = value & 0x1F;
            paletteSource = (value & 0x20) != 0;
        } else if (attrIndex < 21) {
            attribute[attrIndex] = value;
        }
        attrExpectsIndex = !attrExpectsIndex;
        break;
    case DAC_READ_INDEX:
        dacReadIndex = value;
        dacReadComponent = 0;
        break;
    case DAC_WRITE_INDEX:
        dacWriteIndex = value;
        dacWriteComponent = 0;
        break;
    case DAC_DATA:
        dac[dacWriteIndex][dacWriteComponent] = value;
        if (++dacWriteComponent == 3) {
            dacWriteComponent = 0;
            dacWriteIndex++;
        }
        break;
    default: break;
    }
    if (afterWrite)
        afterWrite();
}

} // namespace sim::vga
