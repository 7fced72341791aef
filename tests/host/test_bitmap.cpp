// The bitmap library: the loader on crafted files and on the peer suite's
// bitmaps, the palette conversion and the flip, the mode switch over a
// recording VGA driver, and clipped drawing into the simulated frame buffer.
// The files come from sim/bitmap_file.h, the doubles around the library
// from sim/bitmap_doubles.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/bitmap_internal.h"
#include "mm/memory.h"
#include "tests/host/sim/bitmap_file.h"
#include "tests/host/sim/bitmap_test.h"

using namespace sim::bitmap;

namespace {

// ---------------------------------------------------------------- loading

struct ShownCase {
    const char* what;
    BitmapFile file;
};

class ShownTest : public BitmapTest, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(ShownTest, LoadsUpright)
{
    const ShownCase& c = GetParam();
    const uint32_t usedBefore = MemPoolInfo.usedBlocks;
    DyBitmap* bitmap = Load(c.file.Write());
    ASSERT_NE(bitmap, nullptr) << printed;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(disk.opens, Lines{"PIC.BMP 1"});
    EXPECT_EQ(bitmap->width, c.file.width);
    EXPECT_EQ(bitmap->height, static_cast<int32_t>(c.file.Rows()));
    EXPECT_EQ(bitmap->colorCount, 256);
    EXPECT_EQ(PixelBytes(bitmap), c.file.ExpectedPixels());
    EXPECT_EQ(PaletteBytes(bitmap), c.file.ExpectedPalette());
    // Record, palette and pixels stay; the stored rows are given back.
    EXPECT_EQ(MemPoolInfo.usedBlocks - usedBefore, 1 + 2 + BlocksFor(c.file.width * c.file.Rows()));
    ExpectNoWriteOutsideBuffers();
    DyFreeBitmap(bitmap);
    EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore);
}

const ShownCase shownCases[] = {
    {"a 4x2 picture, rows stored bottom row first", {}},
    {"width 1: three bytes of padding per row", {.width = 1, .height = 3}},
    {"width 2: two bytes of padding", {.width = 2, .height = 3}},
    {"width 3: one byte of padding", {.width = 3, .height = 2}},
    {"width 5: three bytes of padding", {.width = 5, .height = 3}},
    {"one pixel", {.width = 1, .height = 1}},
    {"a picture over several pool blocks", {.width = 130, .height = 9}},
    {"a 108-byte header", {.infoSize = 108}},
    {"a 124-byte header", {.width = 3, .height = 3, .infoSize = 124}},
    {"colours used 0 means all 256", {.coloursUsed = 0}},
    {"colours used 256", {.coloursUsed = 256}},
    {"colours used 2: the other entries zero", {.coloursUsed = 2}},
    {"colours used 1", {.width = 6, .height = 1, .coloursUsed = 1}},
    {"300 colours: the first 256 read, the rest skipped", {.width = 5, .height = 2, .coloursUsed = 300}},
    {"a gap between the palette and the pixel data", {.width = 3, .coloursUsed = 16, .gap = 10}},
    {"a long gap after a 124-byte header", {.width = 7, .height = 2, .infoSize = 124, .coloursUsed = 3, .gap = 700}},
    {"negative height: rows stored top row first", {.width = 4, .height = -3}},
    {"top-down with padding", {.width = 3, .height = -2, .coloursUsed = 5}},
    {"one top-down row", {.width = 9, .height = -1}},
    {"the last row's padding missing", {.width = 3, .height = 2, .cut = 1}},
    {"bytes after the pixel data", {.trailing = 33}},
};

void PrintTo(const ShownCase& c, std::ostream* out)
{
    *out << c.what;
}

INSTANTIATE_TEST_SUITE_P(Files, ShownTest, ::testing::ValuesIn(shownCases));

TEST_F(BitmapTest, ReadsTheFileFrontToBackAndThePixelsInOneRead)
{
    // Skipped bytes go in pieces of at most 128.
    const struct {
        const char* what;
        BitmapFile file;
        std::vector<uint32_t> reads;
    } cases[] = {
        {"header, palette, the stored rows", {.width = 4, .height = 2}, {54, 1024, 8}},
        {"a short palette and a gap", {.width = 4, .height = 1, .coloursUsed = 2, .gap = 3}, {54, 8, 3, 4}},
        {"the rest of a 108-byte header", {.width = 1, .height = 1, .infoSize = 108, .coloursUsed = 1}, {54, 68, 4, 4}},
        {"one entry past 256", {.width = 4, .height = 2, .coloursUsed = 257}, {54, 1024, 4, 8}},
        // 44 entries past 256 and the gap: 256 bytes.
        {"a 124-byte header, 300 entries and a gap",
         {.width = 5, .height = 3, .infoSize = 124, .coloursUsed = 300, .gap = 80},
         {54, 84, 1024, 128, 128, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        DyBitmap* bitmap = Load(c.file.Write());
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(disk.reads, c.reads);
        EXPECT_EQ(PixelBytes(bitmap), c.file.ExpectedPixels());
        DyFreeBitmap(bitmap);
        ExpectFilesClosed();
    }
}

TEST_F(BitmapTest, TheCallersNameIsUpperCasedAndOpenedForReading)
{
    disk.files["PIC.BMP"] = BitmapFile{}.Write();
    char text[] = "Pic.bmp";
    DyBitmap* bitmap = DyLoadBitmap(text);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_STREQ(text, "PIC.BMP");
    EXPECT_EQ(disk.opens, Lines{"PIC.BMP 1"});
    DyFreeBitmap(bitmap);
}

TEST_F(BitmapTest, ANullNameGivesNullSilently)
{
    EXPECT_EQ(DyLoadBitmap(nullptr), nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(disk.opens.empty());
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
}

TEST_F(BitmapTest, AMissingFileIsNamedUpperCased)
{
    char text[] = "nofile.bmp";
    EXPECT_EQ(DyLoadBitmap(text), nullptr);
    EXPECT_EQ(printed, "ERROR: 'NOFILE.BMP' is not exist! \r\n");
    EXPECT_STREQ(text, "NOFILE.BMP");
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
}

TEST_F(BitmapTest, AListedFileThatCannotBeOpenedIsNamedAsUnreadable)
{
    disk.unreadable.insert("FAR.BMP");
    char text[] = "far.bmp";
    EXPECT_EQ(DyLoadBitmap(text), nullptr);
    EXPECT_EQ(printed, "ERROR: 'FAR.BMP' cannot be read! \r\n");
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
}

struct RefusedCase {
    const char* what;
    BitmapFile file;
    const char* message;
};

constexpr const char* HEADER_READ = "bmp_header reading error!\r\n";
constexpr const char* UNSUPPORTED_HEADER = "unsupported bitmap header! \r\n";
constexpr const char* NOT_256_COLOURS = "not 256 color bitmap! \r\n";
constexpr const char* COMPRESSED = "compressed bitmap! \r\n";
constexpr const char* ALLOCATION = "memory allocation error! \r\n";
constexpr const char* PIXEL_OFFSET = "bitmap data offset error! \r\n";
constexpr const char* PALETTE_READ = "palette reading error! \r\n";
constexpr const char* PIXEL_READ = "bitmap data reading error! \r\n";
constexpr const char* TEMPORARY_ALLOCATION = "bitmap memory alloc error! \r\n";

const RefusedCase refusedCases[] = {
    {"an empty file", {.length = 0}, HEADER_READ},
    {"a file shorter than the 54 header bytes", {.length = 53}, HEADER_READ},
    {"a 108-byte header cut short", {.infoSize = 108, .length = 14 + 107}, HEADER_READ},
    {"an OS/2 header of 12 bytes", {.infoSize = 12}, UNSUPPORTED_HEADER},
    {"an OS/2 header of 16 bytes", {.infoSize = 16}, UNSUPPORTED_HEADER},
    {"an OS/2 header of 64 bytes", {.infoSize = 64}, UNSUPPORTED_HEADER},
    {"a 52-byte header", {.infoSize = 52}, UNSUPPORTED_HEADER},
    {"a 56-byte header", {.infoSize = 56}, UNSUPPORTED_HEADER},
    {"a header size of 0", {.infoSize = 0}, UNSUPPORTED_HEADER},
    {"a header size of 2^32 - 1", {.infoSize = 0xFFFFFFFF}, UNSUPPORTED_HEADER},
    {"24 bits per pixel", {.bitsPerPixel = 24}, NOT_256_COLOURS},
    {"1 bit per pixel", {.bitsPerPixel = 1}, NOT_256_COLOURS},
    {"4 bits per pixel", {.bitsPerPixel = 4}, NOT_256_COLOURS},
    {"16 bits per pixel", {.bitsPerPixel = 16}, NOT_256_COLOURS},
    {"0 bits per pixel", {.bitsPerPixel = 0}, NOT_256_COLOURS},
    {"RLE8 pixel data", {.compression = 1}, COMPRESSED},
    {"RLE4 pixel data", {.compression = 2}, COMPRESSED},
    {"bit fields", {.compression = 3}, COMPRESSED},
    {"a compression field with its top bit set", {.compression = 0x80000000}, COMPRESSED},
    {"width 0", {.width = 0}, ALLOCATION},
    {"width -1", {.width = -1}, ALLOCATION},
    {"width -4 with height -2: a positive product", {.width = -4, .height = -2}, ALLOCATION},
    {"width 32768", {.width = 32768, .height = 1}, ALLOCATION},
    {"width 2^31 - 1", {.width = 0x7FFFFFFF, .height = 1}, ALLOCATION},
    {"height 0", {.height = 0}, ALLOCATION},
    {"height 32768", {.width = 1, .height = 32768}, ALLOCATION},
    {"height -32768", {.width = 1, .height = -32768}, ALLOCATION},
    {"height -2^31", {.width = 1, .height = INT32_MIN}, ALLOCATION},
    {"65536 x 65536: the product wraps to 0", {.width = 65536, .height = 65536}, ALLOCATION},
    {"32767 x 32767: more than the pool holds", {.width = 32767, .height = 32767}, ALLOCATION},
    {"the pixel data inside the file header", {.pixelOffset = 0}, PIXEL_OFFSET},
    {"the pixel data inside the information header", {.pixelOffset = 53}, PIXEL_OFFSET},
    {"the pixel data where the palette starts", {.pixelOffset = 54}, PIXEL_OFFSET},
    {"the pixel data one byte before the palette ends", {.pixelOffset = 54 + 1023}, PIXEL_OFFSET},
    {"the pixel data inside the entries past 256", {.coloursUsed = 300, .pixelOffset = 54 + 1024}, PIXEL_OFFSET},
    {"the pixel data inside a 124-byte header", {.infoSize = 124, .coloursUsed = 2, .pixelOffset = 100},
     PIXEL_OFFSET},
    {"colours used 2^30 + 1: the palette's size wraps to 4",
     {.coloursUsed = 0x40000001, .entriesWritten = 1, .pixelOffset = 58}, PIXEL_OFFSET},
    {"colours used 2^32 - 1", {.coloursUsed = 0xFFFFFFFF, .entriesWritten = 0, .pixelOffset = 54}, PIXEL_OFFSET},
    {"a file that ends after the headers", {.length = 54}, PALETTE_READ},
    {"a file that ends after the 124-byte headers", {.infoSize = 124, .length = 138}, PALETTE_READ},
    {"a file that ends inside the palette", {.length = 54 + 100}, PIXEL_READ},
    {"a file that ends inside the entries past 256", {.coloursUsed = 300, .length = 54 + 1100}, PIXEL_READ},
    {"a file that ends inside the gap", {.coloursUsed = 4, .gap = 40, .length = 54 + 16 + 20}, PIXEL_READ},
    {"a file that ends where the pixel data starts", {.coloursUsed = 4, .length = 54 + 16}, PIXEL_READ},
    {"one pixel missing", {.cut = 1}, PIXEL_READ},
    {"one pixel and the last row's padding missing", {.width = 3, .cut = 2}, PIXEL_READ},
    {"a whole row missing", {.width = 8, .height = 5, .cut = 8}, PIXEL_READ},
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.what;
}

class RefusedTest : public BitmapTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, WithOneLineAndEverythingGivenBack)
{
    EXPECT_EQ(Load(GetParam().file.Write()), nullptr);
    EXPECT_EQ(printed, GetParam().message);
    EXPECT_EQ(disk.opened.size(), 1u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
    ExpectNoWriteOutsideBuffers();
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedTest, ::testing::ValuesIn(refusedCases));

TEST_F(BitmapTest, RefusesWhenThePoolRunsOutAndGivesEverythingBack)
{
    // 64 x 80 pixels: 10 blocks for the pixels and 10 for the stored rows,
    // after 1 for the record and 2 for the palette.
    const struct {
        const char* what;
        uint32_t usable;
        const char* message; // null: loads
    } cases[] = {
        {"no room for the record", 0, ALLOCATION},
        {"no room for the palette", 2, ALLOCATION},
        {"no room for the pixels", 12, ALLOCATION},
        {"no room for the stored rows", 22, TEMPORARY_ALLOCATION},
        {"just enough room", 23, nullptr},
    };
    const BitmapFile file = {.width = 64, .height = 80};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        LeaveUsableBlocks(c.usable);
        const uint32_t usedBefore = MemPoolInfo.usedBlocks;
        DyBitmap* bitmap = Load(file.Write());
        EXPECT_EQ(printed, c.message == nullptr ? "" : c.message);
        EXPECT_EQ(bitmap == nullptr, c.message != nullptr);
        if (bitmap != nullptr) {
            EXPECT_EQ(PixelBytes(bitmap), file.ExpectedPixels());
        }
        ExpectNoWriteOutsideBuffers();
        DyFreeBitmap(bitmap);
        EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore);
        ExpectFilesClosed();
    }
}

// ------------------------------------------------------ the peer suite

#ifndef TAVRINA_BMPSUITE
#define TAVRINA_BMPSUITE ""
#endif

std::vector<std::filesystem::path> SuiteFiles(const char* folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TAVRINA_BMPSUITE) / folder, error)) {
        if (entry.path().extension() == ".bmp")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool SuiteIsThere()
{
    return std::filesystem::is_directory(TAVRINA_BMPSUITE);
}

constexpr const char* SUITE_MISSING =
    "the bitmap peer suite is not at '" TAVRINA_BMPSUITE "' (shared/bmpsuite beside the repository)";

// What the library does with each file of refuse/, questionable/ and bad/.
const struct {
    const char* file;
    const char* message; // null: loads
} suiteOutcomes[] = {
    {"refuse/pal8os2.bmp", UNSUPPORTED_HEADER},
    {"refuse/pal8rle.bmp", COMPRESSED},
    {"refuse/pal8rlecut.bmp", COMPRESSED},
    {"refuse/pal8rletrns.bmp", COMPRESSED},
    {"refuse/rgb24.bmp", NOT_256_COLOURS},
    {"questionable/pal8os2-hs.bmp", UNSUPPORTED_HEADER},
    {"questionable/pal8os2-sz.bmp", UNSUPPORTED_HEADER},
    {"questionable/pal8os2sp.bmp", UNSUPPORTED_HEADER},
    {"questionable/pal8os2v2-16.bmp", UNSUPPORTED_HEADER},
    {"questionable/pal8os2v2-40sz.bmp", nullptr},
    {"questionable/pal8os2v2-sz.bmp", UNSUPPORTED_HEADER},
    {"questionable/pal8os2v2.bmp", UNSUPPORTED_HEADER},
    {"bad/badbitcount.bmp", NOT_256_COLOURS},
    {"bad/badbitssize.bmp", NOT_256_COLOURS},
    {"bad/baddens1.bmp", NOT_256_COLOURS},
    {"bad/baddens2.bmp", NOT_256_COLOURS},
    {"bad/badfilesize.bmp", NOT_256_COLOURS},
    {"bad/badheadersize.bmp", UNSUPPORTED_HEADER},
    {"bad/badpalettesize.bmp", PIXEL_OFFSET},
    {"bad/badplanes.bmp", NOT_256_COLOURS},
    {"bad/badrle.bmp", COMPRESSED},
    {"bad/badrle4.bmp", NOT_256_COLOURS},
    {"bad/badrle4bis.bmp", NOT_256_COLOURS},
    {"bad/badrle4ter.bmp", NOT_256_COLOURS},
    {"bad/badrlebis.bmp", COMPRESSED},
    {"bad/badrleter.bmp", COMPRESSED},
    {"bad/badwidth.bmp", NOT_256_COLOURS},
    {"bad/pal8badindex.bmp", nullptr},
    {"bad/reallybig.bmp", NOT_256_COLOURS},
    {"bad/rgb16-880.bmp", NOT_256_COLOURS},
    {"bad/rletopdown.bmp", COMPRESSED},
    {"bad/shortfile.bmp", NOT_256_COLOURS},
};

const char* const everyMessage[] = {HEADER_READ, UNSUPPORTED_HEADER, NOT_256_COLOURS, COMPRESSED, ALLOCATION,
                                    PIXEL_OFFSET, PALETTE_READ, PIXEL_READ, TEMPORARY_ALLOCATION};

TEST_F(BitmapTest, PeerSuiteShowsEveryFileExactly)
{
    if (!SuiteIsThere()) {
        GTEST_SKIP() << SUITE_MISSING;
    }
    const auto files = SuiteFiles("show");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        Fresh();
        const Bytes indexes = ReadHostFile(std::filesystem::path(path).replace_extension(".idx"));
        const Bytes colours = ReadHostFile(std::filesystem::path(path).replace_extension(".pal"));
        ASSERT_EQ(colours.size(), 3u * 256);
        DyBitmap* bitmap = Load(ReadHostFile(path));
        ASSERT_NE(bitmap, nullptr) << printed;
        EXPECT_EQ(printed, "");
        EXPECT_EQ(static_cast<size_t>(bitmap->width) * static_cast<size_t>(bitmap->height), indexes.size());
        EXPECT_EQ(PixelBytes(bitmap), indexes);
        for (uint32_t i = 0; i < 256; i++) {
            const VgaPaletteEntry entry = bitmap->palette[i];
            ASSERT_EQ(entry.red, colours[3 * i] >> 2) << "entry " << i;
            ASSERT_EQ(entry.green, colours[3 * i + 1] >> 2) << "entry " << i;
            ASSERT_EQ(entry.blue, colours[3 * i + 2] >> 2) << "entry " << i;
        }
        ExpectNoWriteOutsideBuffers();
        DyFreeBitmap(bitmap);
        EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
        ExpectFilesClosed();
    }
}

TEST_F(BitmapTest, PeerSuiteRefusesOrLoadsTheRestWithoutHarm)
{
    if (!SuiteIsThere()) {
        GTEST_SKIP() << SUITE_MISSING;
    }
    for (const char* folder : {"refuse", "questionable", "bad"}) {
        const auto files = SuiteFiles(folder);
        ASSERT_FALSE(files.empty()) << folder;
        for (const auto& path : files) {
            const std::string name = std::string(folder) + "/" + path.filename().string();
            SCOPED_TRACE(name);
            Fresh();
            DyBitmap* bitmap = Load(ReadHostFile(path));
            const auto* known = std::find_if(std::begin(suiteOutcomes), std::end(suiteOutcomes),
                                             [&](const auto& outcome) { return name == outcome.file; });
            if (known != std::end(suiteOutcomes)) {
                EXPECT_EQ(printed, known->message == nullptr ? "" : known->message);
                EXPECT_EQ(bitmap == nullptr, known->message != nullptr);
            } else if (bitmap == nullptr || std::string(folder) == "refuse") {
                // A file the suite added since: refused with one of the lines.
                EXPECT_EQ(bitmap, nullptr);
                EXPECT_NE(std::find(std::begin(everyMessage), std::end(everyMessage), printed), std::end(everyMessage))
                    << printed;
            }
            if (bitmap != nullptr) {
                EXPECT_GT(bitmap->width, 0);
                EXPECT_GT(bitmap->height, 0);
                EXPECT_EQ(bitmap->colorCount, 256);
            }
            ExpectNoWriteOutsideBuffers();
            DyFreeBitmap(bitmap);
            EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
            ExpectFilesClosed();
        }
    }
}

// ------------------------------------------------ palette and flip

TEST_F(BitmapTest, ConvertPaletteShiftsAllThreeColoursOfAll256EntriesAndKeepsTheReservedByte)
{
    VgaPaletteEntry palette[257];
    for (uint32_t i = 0; i < 257; i++)
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7),
                      static_cast<uint8_t>(i ^ 0x5A)};
    DypConvertPalette(palette);
    for (uint32_t i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(palette[i].blue, i >> 2);
        EXPECT_EQ(palette[i].green, (255 - i) >> 2);
        EXPECT_EQ(palette[i].red, (i * 7 & 0xFF) >> 2);
        EXPECT_EQ(palette[i].reserved, i ^ 0x5A);
    }
    // Entry 256 lies past the palette.
    EXPECT_EQ(palette[256].green, 0xFF);
}

TEST_F(BitmapTest, FlipPutsTheLastRowFirst)
{
    const struct {
        uint32_t width;
        uint32_t height;
        Bytes source;
        Bytes expected;
    } cases[] = {
        {3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3}},
        {2, 3, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},
        {5, 1, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {1, 3, {7, 8, 9}, {9, 8, 7}},
        {4, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bytes destination(c.expected.size() + 16, 0xAB);
        DypFlipBitmap(c.source.data(), destination.data(), c.width, c.height);
        Bytes expected = c.expected;
        expected.resize(destination.size(), 0xAB);
        EXPECT_EQ(destination, expected);
    }
}

// ------------------------------------------------------------ modes

TEST_F(BitmapTest, GraphicsWithoutAPaletteIsRefusedAndChangesNothing)
{
    EXPECT_EQ(DySetVideoMode(1, nullptr), 0u);
    EXPECT_TRUE(vga.calls.empty());
    EXPECT_EQ(DyGetVideoMode(), 0u);
    // Still no frame buffer.
    uint8_t pixels[1] = {1};
    const DyBitmap bitmap = {1, 1, 256, nullptr, pixels};
    EXPECT_EQ(DyDrawBitmap(&bitmap, 0, 0, 0, 0, 1, 1, 0), 0u);
}

TEST_F(BitmapTest, AnyNonZeroModeSwitchesToGraphicsWithThePaletteAndZeroBackToText)
{
    VgaPaletteEntry palette[256] = {};
    EXPECT_EQ(DySetVideoMode(5, palette), 1u);
    EXPECT_EQ(vga.calls, (Lines{"VgaSetVideoMode(1)", "VgaGetFrameBuffer()", "VgaSetPalette(256)"}));
    EXPECT_EQ(vga.palette, palette);
    EXPECT_EQ(DyGetVideoMode(), 5u);

    vga.calls.clear();
    EXPECT_EQ(DySetVideoMode(0, nullptr), 1u);
    EXPECT_EQ(vga.calls, Lines{"VgaSetVideoMode(0)"});
    EXPECT_EQ(DyGetVideoMode(), 0u);
}

TEST_F(BitmapTest, AFailedSwitchLeavesTheModeAndTheFrameBuffer)
{
    VgaPaletteEntry palette[256] = {};
    vga.modeResult = 0;
    EXPECT_EQ(DySetVideoMode(1, palette), 0u);
    EXPECT_EQ(vga.calls, Lines{"VgaSetVideoMode(1)"});
    EXPECT_EQ(DyGetVideoMode(), 0u);
    uint8_t pixels[1] = {1};
    const DyBitmap bitmap = {1, 1, 256, nullptr, pixels};
    EXPECT_EQ(DyDrawBitmap(&bitmap, 0, 0, 0, 0, 1, 1, 0), 0u);

    vga.modeResult = 1;
    ASSERT_EQ(DySetVideoMode(3, palette), 1u);
    vga.modeResult = 0;
    EXPECT_EQ(DySetVideoMode(0, nullptr), 0u);
    EXPECT_EQ(DyGetVideoMode(), 3u);
}

TEST_F(BitmapTest, InitializeLibraryForgetsTheModeAndTheFrameBuffer)
{
    SwitchToGraphics();
    ASSERT_EQ(DyGetVideoMode(), 1u);
    EXPECT_EQ(DyInitializeLibrary(), 1u);
    EXPECT_EQ(DyGetVideoMode(), 0u);
    uint8_t pixels[1] = {1};
    const DyBitmap bitmap = {1, 1, 256, nullptr, pixels};
    EXPECT_EQ(DyDrawBitmap(&bitmap, 0, 0, 0, 0, 1, 1, 0), 0u);
}

// ------------------------------------------------------------ drawing

// A picture whose pixels never equal the screen's sentinel.
struct Picture {
    Picture(uint32_t width, uint32_t height) : pixels(width * height)
    {
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++)
                pixels[y * width + x] = static_cast<uint8_t>((x * 3 + y * 5) % 200 + 1);
        }
        bitmap = {static_cast<int32_t>(width), static_cast<int32_t>(height), 256, nullptr, pixels.data()};
    }
    uint8_t At(uint32_t x, uint32_t y) const { return pixels[y * static_cast<uint32_t>(bitmap.width) + x]; }

    Bytes pixels;
    DyBitmap bitmap;
};

struct DrawCase {
    const char* what;
    uint32_t width, height;          // the bitmap
    uint16_t dx, dy;                 // the call
    uint32_t sx, sy, w, h;
    uint32_t shownColumns, shownRows; // what lands at dx, dy from sx, sy
};

const DrawCase drawCases[] = {
    {"100x50 whole at 300,190: its top-left 20 columns and 10 rows", 100, 50, 300, 190, 0, 0, 100, 50, 20, 10},
    {"source 90,40 size 20x20: 10 columns and 10 rows", 100, 50, 0, 0, 90, 40, 20, 20, 10, 10},
    {"source x equal to the width: nothing", 100, 50, 0, 0, 100, 0, 10, 10, 0, 0},
    {"source y equal to the height: nothing", 100, 50, 0, 0, 0, 50, 10, 10, 0, 0},
    {"source x far past the width: nothing", 100, 50, 0, 0, 0xFFFFFFFF, 0, 10, 10, 0, 0},
    {"x 320: nothing", 100, 50, 320, 0, 0, 0, 10, 10, 0, 0},
    {"y 200: nothing", 100, 50, 0, 200, 0, 0, 10, 10, 0, 0},
    {"x 65535: nothing", 100, 50, 65535, 0, 0, 0, 10, 10, 0, 0},
    {"width 0: nothing", 100, 50, 0, 0, 0, 0, 0, 10, 0, 0},
    {"height 0: nothing", 100, 50, 0, 0, 0, 0, 10, 0, 0, 0},
    {"whole at 0,0", 100, 50, 0, 0, 0, 0, 100, 50, 100, 50},
    {"a part inside", 100, 50, 10, 20, 5, 6, 30, 7, 30, 7},
    {"one pixel in the last corner of the screen", 100, 50, 319, 199, 99, 49, 1, 1, 1, 1},
    {"a size far too large, clipped to the bitmap", 100, 50, 7, 3, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 99, 49},
    {"a bitmap larger than the screen", 400, 250, 0, 0, 0, 0, 400, 250, 320, 200},
    {"a larger bitmap clipped on both sides", 400, 250, 200, 150, 30, 40, 400, 250, 120, 50},
    {"one row", 1, 1, 160, 100, 0, 0, 1, 1, 1, 1},
};

void PrintTo(const DrawCase& c, std::ostream* out)
{
    *out << c.what;
}

class DrawTest : public BitmapTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawTest, TheRectangleClippedToTheBitmapAndTheScreen)
{
    const DrawCase& c = GetParam();
    SwitchToGraphics();
    const Picture picture(c.width, c.height);
    FillScreenArea();
    EXPECT_EQ(DyDrawBitmap(&picture.bitmap, c.dx, c.dy, c.sx, c.sy, c.w, c.h, 0x12345678), 1u);
    Bytes expected(SCREEN_BYTES, SCREEN_SENTINEL);
    for (uint32_t row = 0; row < c.shownRows; row++) {
        for (uint32_t column = 0; column < c.shownColumns; column++)
            expected[(c.dy + row) * 320 + c.dx + column] = picture.At(c.sx + column, c.sy + row);
    }
    EXPECT_EQ(ScreenDifference(expected), "");
    ExpectScreenGuardsKept();
}

INSTANTIATE_TEST_SUITE_P(Rectangles, DrawTest, ::testing::ValuesIn(drawCases));

TEST_F(BitmapTest, DrawingBeforeAnyGraphicsModeOrANullBitmapIsRefused)
{
    const Picture picture(10, 10);
    FillScreenArea();
    EXPECT_EQ(DyDrawBitmap(&picture.bitmap, 0, 0, 0, 0, 10, 10, 0), 0u);
    SwitchToGraphics();
    EXPECT_EQ(DyDrawBitmap(nullptr, 0, 0, 0, 0, 10, 10, 0), 0u);
    EXPECT_EQ(ScreenDifference(Bytes(SCREEN_BYTES, SCREEN_SENTINEL)), "");
    ExpectScreenGuardsKept();
}

TEST_F(BitmapTest, AfterTheReturnToTextDrawingStillWritesTheFrameBuffer)
{
    SwitchToGraphics();
    ASSERT_EQ(DySetVideoMode(0, nullptr), 1u);
    const Picture picture(2, 1);
    FillScreenArea();
    EXPECT_EQ(DyDrawBitmap(&picture.bitmap, 5, 0, 0, 0, 2, 1, 0), 1u);
    EXPECT_EQ(Screen()[5], picture.At(0, 0));
    EXPECT_EQ(Screen()[6], picture.At(1, 0));
    EXPECT_EQ(Screen()[7], SCREEN_SENTINEL);
}

TEST_F(BitmapTest, ALoadedBitmapDrawsUpright)
{
    const BitmapFile file = {.width = 5, .height = 3};
    DyBitmap* bitmap = Load(file.Write());
    ASSERT_NE(bitmap, nullptr);
    SwitchToGraphics();
    FillScreenArea();
    EXPECT_EQ(DyDrawBitmap(bitmap, 1, 2, 0, 0, 5, 3, 0), 1u);
    const Bytes pixels = file.ExpectedPixels();
    for (uint32_t y = 0; y < 3; y++) {
        SCOPED_TRACE(y);
        EXPECT_EQ(Bytes(Screen() + (2 + y) * 320 + 1, Screen() + (2 + y) * 320 + 6),
                  Bytes(pixels.begin() + 5 * y, pixels.begin() + 5 * y + 5));
    }
    DyFreeBitmap(bitmap);
}

// ------------------------------------------------ info, palette, free

TEST_F(BitmapTest, InfoIsTheFirstTenBytesOfTheRecord)
{
    const Picture picture(321, 7);
    uint8_t room[16];
    std::memset(room, 0xAB, sizeof room);
    EXPECT_EQ(DyGetBitmapInfo(&picture.bitmap, reinterpret_cast<DyBitmapInfo*>(room)), 1u);
    const uint8_t expected[16] = {0x41, 0x01, 0, 0, 7, 0, 0, 0, 0, 1, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(Bytes(room, room + 16), Bytes(expected, expected + 16));
}

TEST_F(BitmapTest, ANullBitmapHasNoInfoAndNoPalette)
{
    DyBitmapInfo info = {11, 22, 33};
    EXPECT_EQ(DyGetBitmapInfo(nullptr, &info), 0u);
    EXPECT_EQ(info.width, 11);
    EXPECT_EQ(info.height, 22);
    EXPECT_EQ(info.colorCount, 33);
    EXPECT_EQ(DyGetBitmapPalette(nullptr), nullptr);
}

TEST_F(BitmapTest, PaletteOfALoadedBitmap)
{
    DyBitmap* bitmap = Load(BitmapFile{}.Write());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(DyGetBitmapPalette(bitmap), bitmap->palette);
    EXPECT_NE(bitmap->palette, nullptr);
    DyFreeBitmap(bitmap);
}

TEST_F(BitmapTest, FreeGivesEveryBlockBack)
{
    const uint32_t usedBefore = MemPoolInfo.usedBlocks;
    DyBitmap* bitmap = Load(BitmapFile{.width = 100, .height = 50}.Write());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore + 1 + 2 + 10);
    DyFreeBitmap(bitmap);
    EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore);

    DyFreeBitmap(nullptr);
    EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore);

    // A record without palette and pixels.
    DyBitmap* bare = static_cast<DyBitmap*>(MmkAllocateMemory(sizeof(DyBitmap)));
    ASSERT_NE(bare, nullptr);
    bare->palette = nullptr;
    bare->pixels = nullptr;
    DyFreeBitmap(bare);
    EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore);
}

} // namespace