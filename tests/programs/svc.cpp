// SVC: a tour of the first 19 services for the system tests. It asks for a key
// that picks one part, runs it, prints what every call answered and ends:
//   t  text output: SYS_CLEAR_SCREEN, SYS_PRINT, SYS_PRINT_AT,
//      SYS_PRINT_ATTR, SYS_PRINT_AT_ATTR
//   c  time: SYS_GET_TICKS, SYS_SLEEP, and the numbers 29 (the first without
//      a service) and 0xFFFFFFFF,
//      which answer the last stored result
//   k  keys: SYS_KEY_WAITING, SYS_READ_KEY before and after the key A
//   w  the watchdog: SYS_WATCHDOG_OFF, SYS_WATCHDOG_ON, a key after each
//   g  graphics: SYS_SET_VIDEO_MODE to SYS_FREE_BITMAP on BACK.BMP and
//      PIC.BMP; a key ends the picture
// SYS_EXIT ends every part (the start code calls it when main returns).
#include "tavrina.h"

namespace {

uint32_t Call(uint32_t service, uint32_t first = 0)
{
    SyscallParam block = TvBlock(service);
    block.first = first;
    return TvSystemCall(block);
}

void PrintLine(TvText& line)
{
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

void Text()
{
    TvClearScreen();
    TvPrint("5 and 6: cleared, printed at the cursor\r\n");
    TvPrintAt(10, 3, "7: at column 10, row 3");
    TvPrintAttr(" 8: in 0x4E", 0x4E);
    TvPrintAtAttr(0, 24, "9: column 0, row 24 in 0x1F", 0x1F);
    TvPrintAtAttr(TV_AT_CURSOR, TV_AT_CURSOR, " 9: at the cursor in 0x2A", 0x2A);
    TvPrintAt(0, 6, "");
    TvPrint("done\r\n");
}

void Time()
{
    // Straight after SYS_GET_TICKS, numbers without a service answer the ticks.
    const uint32_t ticks = Call(SYS_GET_TICKS);
    const uint32_t serviceNone = Call(SYS_SERVICE_COUNT);
    const uint32_t serviceMax = Call(0xFFFFFFFF);
    TvText line = {};
    TvAppend(line, "2: ");
    TvAppendHex(line, ticks, 8);
    TvAppend(line, "  29: ");
    TvAppendHex(line, serviceNone, 8);
    TvAppend(line, "  0xffffffff: ");
    TvAppendHex(line, serviceMax, 8);
    PrintLine(line);

    const uint32_t before = Call(SYS_GET_TICKS);
    const uint32_t sleepResult = Call(SYS_SLEEP, 1000);
    const uint32_t after = Call(SYS_GET_TICKS);
    line = {};
    TvAppend(line, "1: ");
    TvAppendDecimal(line, after - before);
    TvAppend(line, " ticks in 1000 ms  from ");
    TvAppendHex(line, before, 8);
    TvAppend(line, "  its EAX ");
    TvAppendHex(line, sleepResult, 8);
    PrintLine(line);

    // Another stored result: 29 follows it, not the ticks.
    const uint32_t waiting = Call(SYS_KEY_WAITING);
    line = {};
    TvAppend(line, "10: ");
    TvAppendHex(line, waiting, 8);
    TvAppend(line, "  29: ");
    TvAppendHex(line, Call(SYS_SERVICE_COUNT), 8);
    PrintLine(line);
}

void Keys()
{
    TvText line = {};
    TvAppend(line, "10: ");
    TvAppendHex(line, Call(SYS_KEY_WAITING));
    TvAppend(line, "  11: ");
    TvAppendHex(line, Call(SYS_READ_KEY));
    PrintLine(line);
    TvPrint("press A\r\n");
    uint32_t waiting;
    while ((waiting = Call(SYS_KEY_WAITING)) == 0)
        TvSleep(20);
    line = {};
    TvAppend(line, "10: ");
    TvAppendHex(line, waiting);
    TvAppend(line, "  11: ");
    TvAppendHex(line, Call(SYS_READ_KEY));
    TvAppend(line, "  10: ");
    TvAppendHex(line, Call(SYS_KEY_WAITING));
    TvAppend(line, "  11: ");
    TvAppendHex(line, Call(SYS_READ_KEY));
    PrintLine(line);
}

void Watchdog()
{
    TvWatchdogOff();
    TvPrint("4: watchdog off, a key goes on\r\n");
    TvWaitForKey();
    TvWatchdogOn();
    TvPrint("3: watchdog on, a key ends\r\n");
    TvWaitForKey();
}

// The kernel upper-cases the names in place.
char backName[] = "back.bmp";
char pictureName[] = "pic.bmp";
char missingName[] = "nosuch.bmp";

void Graphics()
{
    const uint32_t textMode = TvGetVideoMode();
    TvBitmap* back = TvLoadBitmap(backName);
    TvBitmap* picture = TvLoadBitmap(pictureName);
    TvPaletteEntry* palette = TvGetBitmapPalette(picture);
    TvBitmapInfo info = {};
    const uint32_t infoResult = TvGetBitmapInfo(picture, &info);
    const uint32_t toGraphics = TvSetVideoMode(5, palette);
    const uint32_t graphicsMode = TvGetVideoMode();
    uint32_t draws[6];
    draws[0] = TvDrawBitmap(back, 0, 0, 0, 0, 320, 200);
    draws[1] = TvDrawBitmap(picture, 10, 20, 0, 0, 40, 30);
    draws[2] = TvDrawBitmap(picture, 100, 50, 8, 4, 16, 8);
    draws[3] = TvDrawBitmap(picture, 300, 190, 0, 0, 40, 30);
    draws[4] = TvDrawBitmap(picture, 0, 0, 40, 0, 10, 10);
    draws[5] = TvDrawBitmap(nullptr, 0, 0, 0, 0, 10, 10);
    TvDrainKeys();
    TvWaitForKey();
    TvFreeBitmap(picture);
    TvFreeBitmap(back);
    TvBitmapInfo none = {};
    const uint32_t noInfo = TvGetBitmapInfo(nullptr, &none);
    TvPaletteEntry* noPalette = TvGetBitmapPalette(nullptr);
    const uint32_t toText = TvSetVideoMode(TV_VIDEO_TEXT, nullptr);
    const uint32_t lastMode = TvGetVideoMode();
    TvClearScreen();

    TvText line = {};
    TvAppend(line, "14: ");
    TvAppend(line, backName);
    TvAppend(line, back != nullptr ? " loaded, " : " not loaded, ");
    TvAppend(line, pictureName);
    TvAppend(line, picture != nullptr ? " loaded" : " not loaded");
    PrintLine(line);
    if (picture == nullptr)
        return;
    line = {};
    TvAppend(line, "15: ");
    TvAppend(line, palette == picture->palette ? "the record's palette" : "another palette");
    TvAppend(line, ", entry 1: ");
    const uint8_t components[] = {palette[1].blue, palette[1].green, palette[1].red, palette[1].reserved};
    for (const uint8_t component : components) {
        TvAppendHex(line, component, 2);
        TvAppendCharacter(line, ' ');
    }
    PrintLine(line);
    line = {};
    TvAppend(line, "16: ");
    TvAppendDecimal(line, infoResult);
    TvAppend(line, ", ");
    TvAppendSigned(line, info.width);
    TvAppend(line, " x ");
    TvAppendSigned(line, info.height);
    TvAppend(line, ", ");
    TvAppendDecimal(line, info.colorCount);
    TvAppend(line, " colours");
    PrintLine(line);
    line = {};
    TvAppend(line, "12 and 13: mode ");
    TvAppendDecimal(line, textMode);
    TvAppend(line, ", set ");
    TvAppendDecimal(line, toGraphics);
    TvAppend(line, ", mode ");
    TvAppendDecimal(line, graphicsMode);
    TvAppend(line, ", set ");
    TvAppendDecimal(line, toText);
    TvAppend(line, ", mode ");
    TvAppendDecimal(line, lastMode);
    PrintLine(line);
    line = {};
    TvAppend(line, "17:");
    for (const uint32_t result : draws) {
        TvAppendCharacter(line, ' ');
        TvAppendDecimal(line, result);
    }
    PrintLine(line);
    line = {};
    TvAppend(line, "18: freed; no bitmap: info ");
    TvAppendDecimal(line, noInfo);
    TvAppend(line, ", palette ");
    TvAppendHex(line, reinterpret_cast<uint32_t>(noPalette));
    PrintLine(line);
    TvBitmap* missing = TvLoadBitmap(missingName);
    line = {};
    TvAppend(line, "14: ");
    TvAppend(line, missingName);
    TvAppend(line, " ");
    TvAppendHex(line, reinterpret_cast<uint32_t>(missing));
    PrintLine(line);
}

} // namespace

int main()
{
    TvPrint("SVC: t c k w g? ");
    const char part = static_cast<char>(TvWaitForKey());
    const char echo[] = {part, '\r', '\n', '\0'};
    TvPrint(echo);
    switch (part) {
    case 't': Text(); break;
    case 'c': Time(); break;
    case 'k': Keys(); break;
    case 'w': Watchdog(); break;
    case 'g': Graphics(); break;
    default: TvPrint("SVC: no such part\r\n"); break;
    }
    return 0;
}
