// A writer of 8-bit bitmap files, every field the bitmap loader reads
// settable, for crafting the good and the broken files the loader's tests
// feed it. Palette entry i and the pixel at column x of picture row y (from
// the top) have values of their own, so a byte read from the wrong place
// shows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

#include "graphics/vga.h"

namespace sim::bitmap {

using Bytes = std::vector<uint8_t>;

struct BitmapFile {
    int32_t width = 4;
    int32_t height = 2; // negative: rows stored top row first
    uint32_t infoSize = 40;
    uint16_t bitsPerPixel = 8;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    // Palette entries written; default: as colours used says (0: 256).
    std::optional<uint32_t> entriesWritten = std::nullopt;
    uint32_t gap = 0; // bytes between the palette and the pixel data
    // The pixel-data offset field; default: where the pixel data is.
    std::optional<uint32_t> pixelOffset = std::nullopt;
    std::optional<size_t> length = std::nullopt; // cut the file to this length
    uint32_t cut = 0;             // or by this many bytes at the end
    uint32_t trailing = 0;        // bytes after the pixel data

    static VgaPaletteEntry Entry(uint32_t i)
    {
        return {static_cast<uint8_t>(i * 3 + 1), static_cast<uint8_t>(i * 5 + 2), static_cast<uint8_t>(i * 7 + 3),
                static_cast<uint8_t>(i ^ 0xA5)};
    }
    static uint8_t Pixel(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 13 + y * 31 + 7); }

    uint32_t Rows() const { return static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height); }
    uint32_t Entries() const { return entriesWritten.value_or(coloursUsed == 0 ? 256 : coloursUsed); }
    uint32_t RowBytes() const { return (static_cast<uint32_t>(width) + 3) & ~3u; }
    uint32_t PaletteStart() const { return 14 + (infoSize > 40 ? infoSize : 40); }
    uint32_t PixelStart() const { return PaletteStart() + 4 * Entries() + gap; }
    // Sides too large to write out are for files the loader refuses early.
    bool HasPixels() const { return width > 0 && width <= 4096 && Rows() <= 4096; }

    Bytes Write() const;

    // The picture's pixels, top row first.
    Bytes ExpectedPixels() const;

    // 6-bit colours, the reserved byte as it was; zero past the entries read.
    Bytes ExpectedPalette() const;
};

} // namespace sim::bitmap
