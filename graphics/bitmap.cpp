// The bitmap library.
//
// Bitmap files are outside input. Whatever a file's header says, the loader
// writes only inside the buffers it allocated for that file, reads it front
// to back (the reader has no seek: a gap is read and dropped), and refuses
// what it cannot show with one line. Files as painting programs write them
// show upright: rows padded to 4 bytes, information headers of 40, 108 or
// 124 bytes, the pixel data where the file header says it starts, a
// colours-used field of 0 meaning all 256 entries, and top-down rows.
#include "graphics/bitmap.h"
#include "graphics/bitmap_internal.h"

#include "boot/machine.h"
#include "boot/sections.h"
#include "console/format.h"
#include "console/string_routines.h"
#include "fs/fat12.h"
#include "mm/memory.h"

namespace {

// The file header (14 bytes) and the first 40 bytes of the information
// header, which every accepted header size shares.
constexpr uint32_t FILE_HEADER_BYTES = 14;
constexpr uint32_t COMMON_INFO_BYTES = 40;
constexpr uint32_t HEADER_BYTES = FILE_HEADER_BYTES + COMMON_INFO_BYTES;

constexpr uint32_t PIXEL_OFFSET_AT = 10;
constexpr uint32_t INFO_SIZE_AT = 14;
constexpr uint32_t WIDTH_AT = 18;
constexpr uint32_t HEIGHT_AT = 22;
constexpr uint32_t BITS_PER_PIXEL_AT = 28;
constexpr uint32_t COMPRESSION_AT = 30;
constexpr uint32_t COLOURS_USED_AT = 46;

// Information headers: Windows 3 (40), version 4 (108), version 5 (124).
// OS/2's (12, 16, 64) lay their fields out differently.
constexpr uint32_t INFO_V3_BYTES = 40;
constexpr uint32_t INFO_V4_BYTES = 108;
constexpr uint32_t INFO_V5_BYTES = 124;

// Keeps every size below 2^30, so no product or sum of them wraps.
constexpr int32_t LARGEST_SIDE = 32767;
constexpr uint32_t SKIP_PIECE_BYTES = 128;
constexpr uint32_t OPEN_FOR_READING = 1;

enum DypOutcome : uint32_t {
    DYP_NOT_FOUND,
    DYP_HEADER_READ,
    DYP_NOT_256_COLOURS,
    DYP_ALLOCATION,
    DYP_PALETTE_READ,
    DYP_TEMPORARY_ALLOCATION,
    DYP_PIXEL_READ,
    DYP_UNSUPPORTED_HEADER,
    DYP_COMPRESSED,
    DYP_PIXEL_OFFSET,
    DYP_UNREADABLE,
    DYP_LOADED,
};

constexpr uint32_t DYP_MESSAGE_BYTES = 31;

// One line per way a load fails, in the order of the outcomes above.
KRN_CODE_TABLE const char DypFailureMessages[DYP_LOADED][DYP_MESSAGE_BYTES] = {
    "ERROR: '%s' is not exist! \r\n",
    "bmp_header reading error!\r\n",
    "not 256 color bitmap! \r\n",
    "memory allocation error! \r\n",
    "palette reading error! \r\n",
    "bitmap memory alloc error! \r\n",
    "bitmap data reading error! \r\n",
    "unsupported bitmap header! \r\n",
    "compressed bitmap! \r\n",
    "bitmap data offset error! \r\n",
    "ERROR: '%s' cannot be read! \r\n",
};

// What the loader takes from the headers.
struct DypHeader {
    uint32_t pixelOffset;
    uint32_t infoSize;
    int32_t width;
    int32_t height; // negative: rows stored top row first
    uint32_t bitsPerPixel;
    uint32_t compression;
    uint32_t paletteEntries; // in the file; 0 in the field means 256
};

// What a load has acquired so far, for the clean-up.
struct DypLoad {
    FsFile* file;
    DyBitmap* bitmap;
    uint8_t* storedRows;
};

KRN_IN_DATA uint32_t DypVideoMode = 0;
// A physical address, 0 until the first switch to graphics.
KRN_IN_DATA uint32_t DypFrameBuffer = 0;

uint32_t DypReadLittleEndian(const uint8_t* bytes, uint32_t count)
{
    uint32_t value = 0;
    for (uint32_t i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

bool DypIsKnownInfoHeader(uint32_t size)
{
    return size == INFO_V3_BYTES || size == INFO_V4_BYTES || size == INFO_V5_BYTES;
}

// Reads and drops count bytes; 0 when the file ends first.
uint32_t DypSkipBytes(FsFile* file, uint32_t count)
{
    uint8_t scratch[SKIP_PIECE_BYTES];
    while (count != 0) {
        const uint32_t piece = count < SKIP_PIECE_BYTES ? count : SKIP_PIECE_BYTES;
        const uint32_t got = FsReadFile(file, scratch, piece);
        if (got == 0 || got > piece)
            return 0;
        count -= got;
    }
    return 1;
}

uint32_t DypPaletteStart(const DypHeader& header)
{
    return FILE_HEADER_BYTES + header.infoSize;
}

// The rows of the picture; 0 for sides the loader does not take.
uint32_t DypRowCount(const DypHeader& header)
{
    if (header.width <= 0 || header.width > LARGEST_SIDE)
        return 0;
    if (header.height < -LARGEST_SIDE || header.height > LARGEST_SIDE)
        return 0;
    return static_cast<uint32_t>(header.height < 0 ? -header.height : header.height);
}

// Stored rows take a multiple of 4 bytes.
uint32_t DypStoredRowBytes(uint32_t width)
{
    return (width + 3) & ~3u;
}

uint32_t DypReadHeader(FsFile* file, DypHeader* header)
{
    uint8_t bytes[HEADER_BYTES];
    if (FsReadFile(file, bytes, HEADER_BYTES) != HEADER_BYTES)
        return DYP_HEADER_READ;
    header->pixelOffset = DypReadLittleEndian(bytes + PIXEL_OFFSET_AT, 4);
    header->infoSize = DypReadLittleEndian(bytes + INFO_SIZE_AT, 4);
    header->width = static_cast<int32_t>(DypReadLittleEndian(bytes + WIDTH_AT, 4));
    header->height = static_cast<int32_t>(DypReadLittleEndian(bytes + HEIGHT_AT, 4));
    header->bitsPerPixel = DypReadLittleEndian(bytes + BITS_PER_PIXEL_AT, 2);
    header->compression = DypReadLittleEndian(bytes + COMPRESSION_AT, 4);
    const uint32_t coloursUsed = DypReadLittleEndian(bytes + COLOURS_USED_AT, 4);
    header->paletteEntries = coloursUsed == 0 ? DY_PALETTE_ENTRIES : coloursUsed;

    // [book:bitmap-header-checks]
    // Checked first: the other fields are where they are read only in
    // these headers.
    if (!DypIsKnownInfoHeader(header->infoSize))
        return DYP_UNSUPPORTED_HEADER;
    if (DypSkipBytes(file, header->infoSize - COMMON_INFO_BYTES) == 0)
        return DYP_HEADER_READ;
    if (header->bitsPerPixel != 8)
        return DYP_NOT_256_COLOURS;
    if (header->compression != 0)
        return DYP_COMPRESSED;
    // Read front to back, the pixel data can only start behind the whole
    // palette. Shifted rather than multiplied: entries * 4 may wrap.
    const uint32_t paletteStart = DypPaletteStart(*header);
    if (header->pixelOffset < paletteStart || (header->pixelOffset - paletteStart) >> 2 < header->paletteEntries)
        return DYP_PIXEL_OFFSET;
    return DYP_LOADED;
    // [/book:bitmap-header-checks]
}

uint32_t DypAllocateBitmap(DypLoad* load, const DypHeader& header)
{
    DyBitmap* const bitmap = static_cast<DyBitmap*>(MmkAllocateMemory(sizeof(DyBitmap)));
    if (bitmap == nullptr)
        return DYP_ALLOCATION;
    load->bitmap = bitmap;
    bitmap->palette = nullptr;
    bitmap->pixels = nullptr;
    const uint32_t rows = DypRowCount(header);
    bitmap->width = header.width;
    bitmap->height = static_cast<int32_t>(rows);
    bitmap->colorCount = DY_PALETTE_ENTRIES;
    bitmap->palette = static_cast<VgaPaletteEntry*>(MmkAllocateMemory(DY_PALETTE_BYTES));
    if (bitmap->palette == nullptr)
        return DYP_ALLOCATION;
    // Sides the loader does not take give a count of 0, which the pool
    // refuses like any count it cannot supply.
    bitmap->pixels = static_cast<uint8_t*>(MmkAllocateMemory(static_cast<uint32_t>(header.width) * rows));
    if (rows == 0 || bitmap->pixels == nullptr)
        return DYP_ALLOCATION;
    return DYP_LOADED;
}

// Leaves the file at the pixel data. The entries past the 256 the palette
// holds, and a gap before the pixel data, are read and dropped.
uint32_t DypReadPalette(FsFile* file, VgaPaletteEntry* palette, const DypHeader& header)
{
    // Entries a short palette does not define stay zero.
    KrnFillMemory(palette, 0, DY_PALETTE_BYTES);
    const uint32_t entries = header.paletteEntries < DY_PALETTE_ENTRIES ? header.paletteEntries : DY_PALETTE_ENTRIES;
    const uint32_t got = FsReadFile(file, palette, entries * sizeof(VgaPaletteEntry));
    if (got == 0)
        return DYP_PALETTE_READ;
    if (DypSkipBytes(file, header.pixelOffset - DypPaletteStart(header) - got) == 0)
        return DYP_PIXEL_READ;
    return DYP_LOADED;
}

uint32_t DypReadPixels(DypLoad* load, const DypHeader& header)
{
    const uint32_t width = static_cast<uint32_t>(load->bitmap->width);
    const uint32_t rows = static_cast<uint32_t>(load->bitmap->height);
    const uint32_t rowBytes = DypStoredRowBytes(width);
    load->storedRows = static_cast<uint8_t*>(MmkAllocateMemory(rowBytes * rows));
    if (load->storedRows == nullptr)
        return DYP_TEMPORARY_ALLOCATION;
    KrnFillMemory(load->storedRows, 0, rowBytes * rows);
    // Every pixel must be there; the padding of the last row need not be.
    const uint32_t got = FsReadFile(load->file, load->storedRows, rowBytes * rows);
    if (got == 0 || got < rowBytes * (rows - 1) + width)
        return DYP_PIXEL_READ;

    uint8_t* const pixels = load->bitmap->pixels;
    if (header.height < 0) {
        for (uint32_t row = 0; row < rows; row++)
            KrnCopyMemory(pixels + row * width, load->storedRows + row * rowBytes, width);
        return DYP_LOADED;
    }
    // Padding out first, in place: each row moves down to a lower address,
    // and KrnCopyMemory copies lowest address first.
    for (uint32_t row = 1; row < rows && rowBytes != width; row++)
        KrnCopyMemory(load->storedRows + row * width, load->storedRows + row * rowBytes, width);
    DypFlipBitmap(load->storedRows, pixels, width, rows);
    return DYP_LOADED;
}

uint32_t DypLoadFile(DypLoad* load, char* name)
{
    load->file = FsOpenFile(name, OPEN_FOR_READING);
    if (load->file == nullptr)
        return FsIsFileListed(name) ? DYP_UNREADABLE : DYP_NOT_FOUND;
    DypHeader header;
    uint32_t outcome = DypReadHeader(load->file, &header);
    if (outcome == DYP_LOADED)
        outcome = DypAllocateBitmap(load, header);
    if (outcome == DYP_LOADED)
        outcome = DypReadPalette(load->file, load->bitmap->palette, header);
    if (outcome == DYP_LOADED)
        outcome = DypReadPixels(load, header);
    return outcome;
}

} // namespace

uint32_t DyInitializeLibrary()
{
    DypVideoMode = VGA_MODE_TEXT;
    DypFrameBuffer = 0;
    return 1;
}

uint32_t DySetVideoMode(uint32_t mode, const VgaPaletteEntry* palette)
{
    uint32_t result;
    if (mode == VGA_MODE_TEXT) {
        result = VgaSetVideoMode(VGA_MODE_TEXT);
    } else {
        if (palette == nullptr)
            return 0;
        result = VgaSetVideoMode(VGA_MODE_GRAPHICS);
        if (result != 0) {
            DypFrameBuffer = VgaGetFrameBuffer();
            VgaSetPalette(palette, DY_PALETTE_ENTRIES);
        }
    }
    if (result != 0)
        DypVideoMode = mode;
    return result;
}

uint32_t DyGetVideoMode()
{
    return DypVideoMode;
}

DyBitmap* DyLoadBitmap(char* name)
{
    if (name == nullptr)
        return nullptr;
    DypLoad load = {nullptr, nullptr, nullptr};
    const uint32_t outcome = DypLoadFile(&load, name);
    if (load.file != nullptr)
        FsCloseFile(load.file);
    if (outcome != DYP_LOADED) {
        KrnPrintf(DypFailureMessages[outcome], name);
        DyFreeBitmap(load.bitmap);
        load.bitmap = nullptr;
    } else {
        DypConvertPalette(load.bitmap->palette);
    }
    MmkFreeMemory(load.storedRows);
    return load.bitmap;
}

VgaPaletteEntry* DyGetBitmapPalette(const DyBitmap* bitmap)
{
    return bitmap == nullptr ? nullptr : bitmap->palette;
}

uint32_t DyGetBitmapInfo(const DyBitmap* bitmap, DyBitmapInfo* info)
{
    if (bitmap == nullptr)
        return 0;
    KrnCopyMemory(info, bitmap, sizeof(DyBitmapInfo));
    return 1;
}

// [book:bitmap-draw]
uint32_t DyDrawBitmap(const DyBitmap* bitmap, uint16_t dx, uint16_t dy, uint32_t sx, uint32_t sy, uint32_t w,
                      uint32_t h, uint32_t /* reserved, not used */)
{
    if (bitmap == nullptr || DypFrameBuffer == 0)
        return 0;
    const uint32_t width = static_cast<uint32_t>(bitmap->width);
    const uint32_t height = static_cast<uint32_t>(bitmap->height);
    if (sx >= width || sy >= height || dx >= VGA_SCREEN_WIDTH || dy >= VGA_SCREEN_HEIGHT || w == 0 || h == 0)
        return 1;
    // sx + w > width, asked so that a huge w cannot wrap the sum around.
    if (w > width - sx)
        w = width - sx;
    if (h > height - sy)
        h = height - sy;
    const uint32_t x1 = w > VGA_SCREEN_WIDTH - dx ? VGA_SCREEN_WIDTH - 1 : dx + w - 1;
    const uint32_t y1 = h > VGA_SCREEN_HEIGHT - dy ? VGA_SCREEN_HEIGHT - 1 : dy + h - 1;
    for (uint32_t y = dy; y <= y1; y++) {
        KrnCopyMemory(HalPhysicalPointer(DypFrameBuffer + VGA_SCREEN_WIDTH * y + dx),
                      bitmap->pixels + (sy + y - dy) * width + sx, x1 - dx + 1);
    }
    return 1;
}
// [/book:bitmap-draw]

void DyFreeBitmap(DyBitmap* bitmap)
{
    if (bitmap == nullptr)
        return;
    if (bitmap->palette != nullptr)
        MmkFreeMemory(bitmap->palette);
    if (bitmap->pixels != nullptr)
        MmkFreeMemory(bitmap->pixels);
    MmkFreeMemory(bitmap);
}

void DypConvertPalette(VgaPaletteEntry* palette)
{
    for (uint32_t i = 0; i < DY_PALETTE_ENTRIES; i++) {
        palette[i].blue = static_cast<uint8_t>(palette[i].blue >> 2);
        palette[i].green = static_cast<uint8_t>(palette[i].green >> 2);
        palette[i].red = static_cast<uint8_t>(palette[i].red >> 2);
    }
}

void DypFlipBitmap(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height)
{
    for (uint32_t i = 0; i < height; i++)
        KrnCopyMemory(destination + i * width, source + (height - 1 - i) * width, width);
}
