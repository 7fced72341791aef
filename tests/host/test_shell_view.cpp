// The view command over a recording bitmap library and a scripted keyboard.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

#include "drivers/keyboard.h"
#include "graphics/bitmap.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"
#include "tests/host/sim/sim_test.h"

namespace {

std::vector<std::string> calls;
DyBitmap picture;
VgaPaletteEntry palette[256];
bool loads = true;
bool diskReadable = true;
// What each KbdReadKey call delivers: an event, or nothing (nullopt).
std::deque<std::optional<KeyEvent>> keyboard;

struct NoMoreKeys {};

} // namespace

// The shell's disk check prints its own line when it fails.
bool MshpCheckDisk()
{
    calls.push_back("check disk");
    if (!diskReadable)
        KrnPrintString("no disk\r\n");
    return diskReadable ? 1 : 0;
}

DyBitmap* DyLoadBitmap(char* name)
{
    calls.push_back("load " + std::string(name));
    return loads ? &picture : nullptr;
}

uint32_t DyGetBitmapInfo(const DyBitmap* bitmap, DyBitmapInfo* info)
{
    EXPECT_EQ(bitmap, &picture);
    info->width = picture.width;
    info->height = picture.height;
    info->colorCount = 256;
    return 1;
}

VgaPaletteEntry* DyGetBitmapPalette(const DyBitmap*) { return palette; }

uint32_t DySetVideoMode(uint32_t mode, const VgaPaletteEntry* entries)
{
    calls.push_back("mode " + std::to_string(mode) + (entries == palette ? " palette" : entries ? " other" : " null"));
    return 1;
}

uint32_t DyDrawBitmap(const DyBitmap*, uint16_t dx, uint16_t dy, uint32_t sx, uint32_t sy, uint32_t w, uint32_t h,
                      uint32_t reserved)
{
    calls.push_back("draw " + std::to_string(dx) + "," + std::to_string(dy) + " " + std::to_string(sx) + "," +
                    std::to_string(sy) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                    std::to_string(reserved));
    return 1;
}

void DyFreeBitmap(DyBitmap* bitmap)
{
    EXPECT_EQ(bitmap, &picture);
    calls.push_back("free");
}

uint32_t KbdReadKey(KeyEvent* event)
{
    if (keyboard.empty())
        throw NoMoreKeys{};
    const std::optional<KeyEvent> next = keyboard.front();
    keyboard.pop_front();
    calls.push_back(next ? std::string("key ") + static_cast<char>(next->character) : "no key");
    if (next)
        *event = *next;
    return next ? 1 : 0;
}

namespace {

using Lines = std::vector<std::string>;

class ViewTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        KrnClearScreen();
        calls.clear();
        keyboard.clear();
        loads = true;
        diskReadable = true;
        picture = {};
        picture.width = 400;
        picture.height = 150;
    }

    static uint32_t View(const char* argument)
    {
        if (argument == nullptr)
            return MshpCmdView(nullptr);
        std::string text = argument;
        return MshpCmdView(text.data());
    }
};

KeyEvent Key(char c) { return {KBD_EVENT_CHARACTER, static_cast<uint8_t>(c)}; }

} // namespace

TEST_F(ViewTest, ShowsThePictureUntilAKeyThenClearsTheTextScreen)
{
    sim::FillScreen('p', 0x1F);
    // Two keys typed while the file was read, then nothing twice, then the key.
    keyboard = {Key('a'), Key('b'), std::nullopt, std::nullopt, std::nullopt, Key('q')};
    EXPECT_EQ(View("pic.bmp"), 1u);
    EXPECT_EQ(calls, (Lines{
                         "check disk",
                         "load pic.bmp",
                         "mode 1 palette",
                         "draw 0,0 0,0 400x150 0",
                         "key a", "key b", "no key", // drained
                         "no key", "no key", "key q", // waited for
                         "free",
                         "mode 0 null",
                     }));
    EXPECT_TRUE(keyboard.empty());
    EXPECT_EQ(sim::ScreenLines(), Lines{});
    EXPECT_EQ(Cursor(), Position(0, 0));
}

TEST_F(ViewTest, WithoutAFileName)
{
    EXPECT_EQ(View(nullptr), 0u);
    EXPECT_EQ(View(""), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(sim::ScreenLines(), (Lines{"ERROR: No selected files.", "ERROR: No selected files."}));
}

TEST_F(ViewTest, AFileThatCannotBeLoaded)
{
    loads = false;
    KrnPrintString("A:\\>view x.bmp\r\n");
    EXPECT_EQ(View("x.bmp"), 0u);
    EXPECT_EQ(calls, (Lines{"check disk", "load x.bmp"}));
    EXPECT_EQ(sim::ScreenLines(), (Lines{"A:\\>view x.bmp", "Bitmap Loading Error!"}));
}

TEST_F(ViewTest, WithoutAReadableDiskOnlyTheCheckSpeaks)
{
    diskReadable = false;
    EXPECT_EQ(View("x.bmp"), 0u);
    EXPECT_EQ(calls, Lines{"check disk"});
    EXPECT_EQ(sim::ScreenLines(), Lines{"no disk"});
}
