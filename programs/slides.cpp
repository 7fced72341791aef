// SLIDES: pictures full screen, one after the other: those named on the
// command line (slides a.bmp b.bmp), or else every .BMP file of the disk
// in the directory's order. Any key shows the next (after the last, the
// first again), Esc returns to text mode. A picture smaller than the screen
// is centred and repeated around itself to the edges; a larger one shows
// its top-left part.
#include "reader.h"

namespace {

// A floppy's root directory holds 224 entries; the command line fewer words.
constexpr uint32_t PICTURE_LIMIT = 224;
static_assert(WORD_LIMIT <= PICTURE_LIMIT, "every word of the command line has its place");

// The kernel upper-cases a name in place, so the names are kept writable:
// the command line's words whole where they are, the directory's in listed.
Words words;
char listed[PICTURE_LIMIT][NAME_ROOM];
char* pictures[PICTURE_LIMIT];
uint32_t pictureCount;

void AddListed(const char* name)
{
    char* to = listed[pictureCount];
    uint32_t length = 0;
    for (; name[length] != '\0' && length < NAME_ROOM - 1; length++)
        to[length] = name[length];
    to[length] = '\0';
    pictures[pictureCount++] = to;
}

// At most eight characters, then at most a dot and three more: any other
// name cannot be on the disk.
bool FitsShortName(const char* name)
{
    uint32_t length = 0;
    while (name[length] != '\0' && name[length] != '.')
        length++;
    if (length > 8)
        return false;
    if (name[length] == '\0')
        return true;
    return TvStringLength(name + length + 1) <= 3;
}

// The line the kernel prints for a picture the disk does not have. A name
// that is no 8.3 name is never handed to the kernel: cut to one, it might
// name a picture that is there.
void ReportMissing(char* name)
{
    for (char* character = name; *character != '\0'; character++)
        *character = UpperCase(*character);
    TvText line = {};
    TvAppend(line, "ERROR: '");
    TvAppend(line, name);
    TvAppend(line, "' is not exist! \r\n");
    TvPrint(line.characters);
}

bool IsPicture(const TvDirEntry& entry)
{
    const uint32_t length = TvStringLength(entry.name);
    return (entry.attribute & 0x18) == 0 && length > 4 && SameText(entry.name + length - 4, ".BMP");
}

void ChoosePictures()
{
    ReadWords(words);
    for (uint32_t i = 0; i < words.count; i++)
        pictures[pictureCount++] = words.word[i];
    TvDirEntry entry;
    for (uint32_t index = 0; words.count == 0 && pictureCount < PICTURE_LIMIT && TvGetDirEntry(index, &entry);
         index++) {
        if (IsPicture(entry))
            AddListed(entry.name);
    }
}

// Where in the picture the copy at the screen's left (or top) edge starts,
// so that one copy lies in the middle.
uint32_t FirstSource(uint32_t size, uint32_t screen)
{
    const uint32_t offset = size < screen ? (screen - size) / 2 : 0;
    return (size - offset % size) % size;
}

// Copies of the picture side by side from the top-left corner; the kernel
// clips the last ones at the screen's edges.
void DrawTiled(TvBitmap* bitmap, uint32_t width, uint32_t height)
{
    uint32_t sourceY = FirstSource(height, TV_GRAPHICS_HEIGHT);
    for (uint32_t y = 0; y < TV_GRAPHICS_HEIGHT; y += height - sourceY, sourceY = 0) {
        uint32_t sourceX = FirstSource(width, TV_GRAPHICS_WIDTH);
        for (uint32_t x = 0; x < TV_GRAPHICS_WIDTH; x += width - sourceX, sourceX = 0)
            TvDrawBitmap(bitmap, static_cast<uint16_t>(x), static_cast<uint16_t>(y), sourceX, sourceY,
                         width - sourceX, height - sourceY);
    }
}

// Shows one picture; false when it cannot be loaded (the kernel, or
// ReportMissing, has said why on the text screen).
bool Show(char* name)
{
    if (!FitsShortName(name)) {
        ReportMissing(name);
        return false;
    }
    TvBitmap* bitmap = TvLoadBitmap(name);
    if (bitmap == nullptr)
        return false;
    TvBitmapInfo info;
    TvGetBitmapInfo(bitmap, &info);
    if (info.width > 0 && info.height > 0) {
        TvSetVideoMode(TV_VIDEO_GRAPHICS, TvGetBitmapPalette(bitmap));
        DrawTiled(bitmap, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height));
    }
    TvFreeBitmap(bitmap);
    return info.width > 0 && info.height > 0;
}

} // namespace

int main()
{
    TvPrint("Loading the pictures; any key for the next, Esc to return.\r\n");
    ChoosePictures();
    uint32_t shown = 0;
    uint32_t failed = 0;
    for (uint32_t next = 0; failed < pictureCount; next = (next + 1) % pictureCount) {
        if (!Show(pictures[next])) {
            failed++;
            continue;
        }
        failed = 0;
        shown++;
        TvDrainKeys();
        if (static_cast<uint8_t>(TvWaitForKey()) == TV_KEY_ESC)
            break;
    }
    // The text went when the pictures were drawn over video memory.
    if (shown > 0) {
        TvSetVideoMode(TV_VIDEO_TEXT, nullptr);
        TvClearScreen();
    } else {
        TvPrint("SLIDES: no picture could be shown.\r\n");
    }
    return 0;
}
