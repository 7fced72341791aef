// The VGA driver: text mode and 320x200x256 by writing the adapter's
// registers from two register sets; the font and the 16 text colours come
// back with text mode, because the graphics mode overwrites both.
#include "graphics/vga.h"
#include "graphics/vga_internal.h"

#include "boot/machine.h"
#include "boot/sections.h"
#include "console/string_routines.h"
#include "hal/vga_ports.h"

namespace {

// Where each group lies in a register set.
constexpr uint32_t VGA_SEQUENCER_OFFSET = 1;
constexpr uint32_t VGA_SEQUENCER_COUNT = 5;
constexpr uint32_t VGA_CRTC_OFFSET = VGA_SEQUENCER_OFFSET + VGA_SEQUENCER_COUNT;
constexpr uint32_t VGA_CRTC_COUNT = 25;
constexpr uint32_t VGA_GRAPHICS_OFFSET = VGA_CRTC_OFFSET + VGA_CRTC_COUNT;
constexpr uint32_t VGA_GRAPHICS_COUNT = 9;
constexpr uint32_t VGA_ATTRIBUTE_OFFSET = VGA_GRAPHICS_OFFSET + VGA_GRAPHICS_COUNT;
constexpr uint32_t VGA_ATTRIBUTE_COUNT = 21;
static_assert(VGA_ATTRIBUTE_OFFSET + VGA_ATTRIBUTE_COUNT == VGA_REGISTER_SET_BYTES,
              "a register set is misc, 5 sequencer, 25 CRTC, 9 graphics and 21 attribute values");

// Registers the driver touches by name.
constexpr uint8_t SEQ_RESET = 0x00;
// Bit 0 clear (asynchronous reset) halts the sequencer at once and may lose
// video memory; bit 1 clear (synchronous reset) halts it cleanly, as a clock
// change wants. Both set: running.
constexpr uint8_t SEQ_SYNCHRONOUS_RESET = 0x01;
constexpr uint8_t SEQ_RUNNING = 0x03;
constexpr uint8_t SEQ_MAP_MASK = 0x02;
constexpr uint8_t SEQ_MEMORY_MODE = 0x04;
constexpr uint8_t SEQ_ODD_EVEN_OFF = 0x04;
constexpr uint8_t CRTC_HORIZONTAL_BLANK_END = 0x03;
constexpr uint8_t CRTC_VERTICAL_RETRACE_END = 0x11;
// With CRTC 0x03 bit 7 clear, CRTC 0x10 and 0x11 cannot be reached (reads
// give the light pen latches); CRTC 0x11 bit 7 write-protects 0x00-0x07.
constexpr uint8_t CRTC_03_COMPATIBLE_READ = 0x80;
constexpr uint8_t CRTC_11_PROTECT = 0x80;
constexpr uint8_t GC_READ_MAP_SELECT = 0x04;
constexpr uint8_t GC_MODE = 0x05;
constexpr uint8_t GC_MODE_ODD_EVEN = 0x10;
constexpr uint8_t GC_MISCELLANEOUS = 0x06;
constexpr uint8_t GC_CHAIN_ODD_EVEN = 0x02;
// Attribute index bit 5: the palette address source. While it is clear the
// adapter shows nothing but the overscan colour.
constexpr uint8_t ATTR_PALETTE_SOURCE = 0x20;

constexpr uint32_t VGA_FONT_PLANE = 2;
constexpr uint32_t VGA_FONT_GLYPHS = 256;
// Each character owns 32 bytes of the font plane, whatever its height.
constexpr uint32_t VGA_FONT_SLOT_BYTES = 32;
constexpr uint32_t VGA_FONT_BYTES_PER_GLYPH = 16;

constexpr uint32_t VGA_TEXT_PALETTE_ENTRIES = 16;
// Neither text nor graphics: no mode has been set since start-up.
constexpr uint32_t VGA_MODE_UNSET = 0xFFFFFFFF;

// The DAC registers that the attribute palette of the text set selects.
KRN_CODE_TABLE constexpr uint8_t VgapTextDacRegisters[VGA_TEXT_PALETTE_ENTRIES] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
};

uint32_t VgapCurrentMode = VGA_MODE_UNSET;
KRN_IN_DATA VgaPaletteEntry VgapSavedTextPalette[VGA_TEXT_PALETTE_ENTRIES];

void VgapWriteIndexed(uint32_t indexPort, uint8_t index, uint8_t value)
{
    HalWritePortByte(indexPort, index);
    HalWritePortByte(indexPort + 1, value);
}

} // namespace

// [book:vga-register-sets]
// 80x25 characters of 9x16 pixels (720x400), video memory at 0xB8000.
KRN_CODE_TABLE constexpr uint8_t VgapTextRegisters[VGA_REGISTER_SET_BYTES] = {
    /* miscellaneous output */ 0x67,
    /* sequencer 00-04 */ 0x03, 0x00, 0x03, 0x00, 0x02,
    /* CRT controller 00-18 */ 0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x50, 0x9C, 0x0E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF,
    /* graphics controller 00-08 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF,
    /* attribute controller 00-14 */ 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00,
};

// 320x200 pixels, one byte each, chain-4 at 0xA0000.
KRN_CODE_TABLE constexpr uint8_t VgapGraphicsRegisters[VGA_REGISTER_SET_BYTES] = {
    /* miscellaneous output */ 0x63,
    /* sequencer 00-04 */ 0x03, 0x01, 0x0F, 0x00, 0x0E,
    /* CRT controller 00-18 */ 0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x0E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF,
    /* graphics controller 00-08 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF,
    /* attribute controller 00-14 */ 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00,
};
// [/book:vga-register-sets]

// Each set's own sequencer writes end the reset that covers its clock
// change, so neither may leave the sequencer held.
static_assert(VgapTextRegisters[VGA_SEQUENCER_OFFSET + SEQ_RESET] == SEQ_RUNNING &&
                  VgapGraphicsRegisters[VGA_SEQUENCER_OFFSET + SEQ_RESET] == SEQ_RUNNING,
              "both register sets let the sequencer run");

uint32_t VgaInitializeDriver()
{
    VgapCurrentMode = VGA_MODE_UNSET;
    VgapSaveTextPalette();
    return 1;
}

uint32_t VgaSetVideoMode(uint32_t mode)
{
    if (mode == VGA_MODE_GRAPHICS) {
        VgapCurrentMode = VGA_MODE_GRAPHICS;
        return VgapWriteRegisters(VgapGraphicsRegisters);
    }
    if (mode == VGA_MODE_TEXT) {
        VgapCurrentMode = VGA_MODE_TEXT;
        const uint32_t result = VgapWriteRegisters(VgapTextRegisters);
        VgapWriteFont(VgapFont, VGA_FONT_BYTES_PER_GLYPH);
        VgapRestoreTextPalette();
        return result;
    }
    return 0;
}

void VgaSetPalette(const VgaPaletteEntry* entries, uint32_t count)
{
    // The DAC moves on to the next register after every third data write.
    HalWritePortByte(VGA_DAC_WRITE_INDEX_PORT, 0);
    for (uint32_t i = 0; i < count; i++) {
        HalWritePortByte(VGA_DAC_DATA_PORT, entries[i].red);
        HalWritePortByte(VGA_DAC_DATA_PORT, entries[i].green);
        HalWritePortByte(VGA_DAC_DATA_PORT, entries[i].blue);
    }
}

uint32_t VgaGetFrameBuffer()
{
    if (VgapCurrentMode == VGA_MODE_GRAPHICS)
        return HAL_FRAME_BUFFER_ADDRESS;
    if (VgapCurrentMode == VGA_MODE_TEXT)
        return HAL_TEXT_BUFFER_ADDRESS;
    return 0;
}

uint32_t VgapWriteRegisters(const uint8_t* set)
{
    // The miscellaneous output selects the dot clock; a clock that changes
    // under a running sequencer can make real adapters lose sync or garble
    // video memory. The set's sequencer reset value (index 0) lets it run again.
    VgapWriteIndexed(VGA_SEQUENCER_INDEX_PORT, SEQ_RESET, SEQ_SYNCHRONOUS_RESET);
    HalWritePortByte(VGA_MISC_OUTPUT_PORT, set[0]);

    for (uint32_t i = 0; i < VGA_SEQUENCER_COUNT; i++)
        VgapWriteIndexed(VGA_SEQUENCER_INDEX_PORT, static_cast<uint8_t>(i), set[VGA_SEQUENCER_OFFSET + i]);

    // CRTC 0x00-0x07 ignore writes while the protect bit is set, and the
    // firmware leaves it set: clear it before writing the timing.
    HalWritePortByte(VGA_CRTC_INDEX_PORT, CRTC_HORIZONTAL_BLANK_END);
    HalWritePortByte(VGA_CRTC_DATA_PORT, HalReadPortByte(VGA_CRTC_DATA_PORT) | CRTC_03_COMPATIBLE_READ);
    HalWritePortByte(VGA_CRTC_INDEX_PORT, CRTC_VERTICAL_RETRACE_END);
    HalWritePortByte(VGA_CRTC_DATA_PORT, HalReadPortByte(VGA_CRTC_DATA_PORT) & ~CRTC_11_PROTECT);

    for (uint32_t i = 0; i < VGA_CRTC_COUNT; i++) {
        uint8_t value = set[VGA_CRTC_OFFSET + i];
        // Forced, so that no set can leave CRTC 0-7 locked or 0x10 and 0x11
        // hidden for the next switch.
        if (i == CRTC_HORIZONTAL_BLANK_END)
            value |= CRTC_03_COMPATIBLE_READ;
        if (i == CRTC_VERTICAL_RETRACE_END)
            value &= ~CRTC_11_PROTECT;
        VgapWriteIndexed(VGA_CRTC_INDEX_PORT, static_cast<uint8_t>(i), value);
    }

    for (uint32_t i = 0; i < VGA_GRAPHICS_COUNT; i++)
        VgapWriteIndexed(VGA_GRAPHICS_INDEX_PORT, static_cast<uint8_t>(i), set[VGA_GRAPHICS_OFFSET + i]);

    // Index and data share port 0x3C0 through a flip-flop; reading the
    // input status register puts it back to "index" before every pair.
    for (uint32_t i = 0; i < VGA_ATTRIBUTE_COUNT; i++) {
        HalReadPortByte(VGA_INPUT_STATUS_PORT);
        HalWritePortByte(VGA_ATTRIBUTE_PORT, i);
        HalWritePortByte(VGA_ATTRIBUTE_PORT, set[VGA_ATTRIBUTE_OFFSET + i]);
    }
    HalReadPortByte(VGA_INPUT_STATUS_PORT);
    HalWritePortByte(VGA_ATTRIBUTE_PORT, ATTR_PALETTE_SOURCE);
    return 1;
}

void VgapWriteFont(const uint8_t* glyphs, uint32_t bytesPerGlyph)
{
    // The font goes in right after the text set, so the registers it opens
    // and closes take their values from that set, never from a read-back:
    // some adapters (Bochs's) read graphics register 06 back as 0x0C where
    // 0x0E was written, and restoring that would leave the wrong mode.
    const uint8_t mapMask = VgapTextRegisters[VGA_SEQUENCER_OFFSET + SEQ_MAP_MASK];
    const uint8_t memoryMode = VgapTextRegisters[VGA_SEQUENCER_OFFSET + SEQ_MEMORY_MODE];
    const uint8_t readMap = VgapTextRegisters[VGA_GRAPHICS_OFFSET + GC_READ_MAP_SELECT];
    const uint8_t graphicsMode = VgapTextRegisters[VGA_GRAPHICS_OFFSET + GC_MODE];
    const uint8_t miscellaneous = VgapTextRegisters[VGA_GRAPHICS_OFFSET + GC_MISCELLANEOUS];

    // The text set interleaves planes 0 and 1 (odd/even); the font plane is
    // only reachable byte for byte with that addressing switched off. The
    // memory map bits stay as they are: the plane still shows at 0xB8000.
    VgapWriteIndexed(VGA_SEQUENCER_INDEX_PORT, SEQ_MEMORY_MODE, memoryMode | SEQ_ODD_EVEN_OFF);
    VgapWriteIndexed(VGA_GRAPHICS_INDEX_PORT, GC_MODE, graphicsMode & ~GC_MODE_ODD_EVEN);
    VgapWriteIndexed(VGA_GRAPHICS_INDEX_PORT, GC_MISCELLANEOUS, miscellaneous & ~GC_CHAIN_ODD_EVEN);

    VgapSetPlane(VGA_FONT_PLANE);
    for (uint32_t n = 0; n < VGA_FONT_GLYPHS; n++) {
        KrnCopyMemory(HalPhysicalPointer(HAL_TEXT_BUFFER_ADDRESS + VGA_FONT_SLOT_BYTES * n),
                      glyphs + bytesPerGlyph * n, bytesPerGlyph);
    }

    VgapWriteIndexed(VGA_SEQUENCER_INDEX_PORT, SEQ_MAP_MASK, mapMask);
    VgapWriteIndexed(VGA_SEQUENCER_INDEX_PORT, SEQ_MEMORY_MODE, memoryMode);
    VgapWriteIndexed(VGA_GRAPHICS_INDEX_PORT, GC_READ_MAP_SELECT, readMap);
    VgapWriteIndexed(VGA_GRAPHICS_INDEX_PORT, GC_MODE, graphicsMode);
    VgapWriteIndexed(VGA_GRAPHICS_INDEX_PORT, GC_MISCELLANEOUS, miscellaneous);
}

void VgapSetPlane(uint32_t plane)
{
    plane &= 3;
    VgapWriteIndexed(VGA_GRAPHICS_INDEX_PORT, GC_READ_MAP_SELECT, static_cast<uint8_t>(plane));
    VgapWriteIndexed(VGA_SEQUENCER_INDEX_PORT, SEQ_MAP_MASK, static_cast<uint8_t>(1u << plane));
}

void VgapSaveTextPalette()
{
    // The read index hands out red, green, blue and then moves on, so each
    // register gets its own index write.
    for (uint32_t i = 0; i < VGA_TEXT_PALETTE_ENTRIES; i++) {
        HalWritePortByte(VGA_DAC_READ_INDEX_PORT, VgapTextDacRegisters[i]);
        VgapSavedTextPalette[i].red = HalReadPortByte(VGA_DAC_DATA_PORT);
        VgapSavedTextPalette[i].green = HalReadPortByte(VGA_DAC_DATA_PORT);
        VgapSavedTextPalette[i].blue = HalReadPortByte(VGA_DAC_DATA_PORT);
    }
}

void VgapRestoreTextPalette()
{
    for (uint32_t i = 0; i < VGA_TEXT_PALETTE_ENTRIES; i++) {
        HalWritePortByte(VGA_DAC_WRITE_INDEX_PORT, VgapTextDacRegisters[i]);
        HalWritePortByte(VGA_DAC_DATA_PORT, VgapSavedTextPalette[i].red);
        HalWritePortByte(VGA_DAC_DATA_PORT, VgapSavedTextPalette[i].green);
        HalWritePortByte(VGA_DAC_DATA_PORT, VgapSavedTextPalette[i].blue);
    }
}
