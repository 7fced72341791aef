// The bitmap file writer; see bitmap_file.h.
#include "tests/host/sim/bitmap_file.h"

namespace sim::bitmap {
namespace {

constexpr uint8_t PADDING_BYTE = 0xE7;
constexpr uint8_t GAP_BYTE = 0xDD;

void Put(Bytes& bytes, uint32_t value, uint32_t width)
{
    for (uint32_t i = 0; i < width; i++)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

Bytes BitmapFile::Write() const
{
    Bytes bytes;
    Put(bytes, 'B' | 'M' << 8, 2);
    Put(bytes, 0, 4); // the file size, below
    Put(bytes, 0, 4);
    Put(bytes, pixelOffset.value_or(PixelStart()), 4);
    Put(bytes, infoSize, 4);
    Put(bytes, static_cast<uint32_t>(width), 4);
    Put(bytes, static_cast<uint32_t>(height), 4);
    Put(bytes, 1, 2);
    Put(bytes, bitsPerPixel, 2);
    Put(bytes, compression, 4);
    Put(bytes, HasPixels() ? RowBytes() * Rows() : 0, 4);
    Put(bytes, 2835, 4);
    Put(bytes, 2835, 4);
    Put(bytes, coloursUsed, 4);
    Put(bytes, 0, 4);
    // The rest of a version 4 or 5 header: masks, colour space, gamma.
    bytes.resize(PaletteStart(), 0x11);
    for (uint32_t i = 0; i < Entries(); i++) {
        const VgaPaletteEntry entry = Entry(i);
        bytes.insert(bytes.end(), {entry.blue, entry.green, entry.red, entry.reserved});
    }
    bytes.resize(bytes.size() + gap, GAP_BYTE);
    for (uint32_t stored = 0; HasPixels() && stored < Rows(); stored++) {
        const uint32_t y = height < 0 ? stored : Rows() - 1 - stored;
        for (uint32_t x = 0; x < static_cast<uint32_t>(width); x++)
            bytes.push_back(Pixel(x, y));
        bytes.resize(bytes.size() + RowBytes() - width, PADDING_BYTE);
    }
    bytes.resize(bytes.size() + trailing, 0x99);
    bytes.resize(length.value_or(bytes.size() - cut));
    for (uint32_t i = 0; i < 4 && 2 + i < bytes.size(); i++)
        bytes[2 + i] = static_cast<uint8_t>(bytes.size() >> (8 * i));
    return bytes;
}

Bytes BitmapFile::ExpectedPixels() const
{
    Bytes pixels;
    for (uint32_t y = 0; y < Rows(); y++) {
        for (uint32_t x = 0; x < static_cast<uint32_t>(width); x++)
            pixels.push_back(Pixel(x, y));
    }
    return pixels;
}

Bytes BitmapFile::ExpectedPalette() const
{
    Bytes palette(1024, 0);
    for (uint32_t i = 0; i < Entries() && i < 256; i++) {
        const VgaPaletteEntry entry = Entry(i);
        palette[4 * i] = entry.blue >> 2;
        palette[4 * i + 1] = entry.green >> 2;
        palette[4 * i + 2] = entry.red >> 2;
        palette[4 * i + 3] = entry.reserved;
    }
    return palette;
}

} // namespace sim::bitmap
