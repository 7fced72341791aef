// The view command: a 256-colour bitmap full screen until a key is pressed.
#include "console/console.h"
#include "console/string_routines.h"
#include "drivers/keyboard.h"
#include "graphics/bitmap.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"

uint32_t MshpCmdView(char* argument)
{
    if (argument == nullptr || KrnStringLength(argument) == 0) {
        KrnPrintString("ERROR: No selected files. \r\n");
        return 0;
    }
    if (!MshpCheckDisk())
        return 0;
    DyBitmap* bitmap = DyLoadBitmap(argument);
    if (bitmap == nullptr) {
        KrnPrintString("Bitmap Loading Error!\r\n");
        return 0;
    }
    DyBitmapInfo info;
    DyGetBitmapInfo(bitmap, &info);
    DySetVideoMode(VGA_MODE_GRAPHICS, DyGetBitmapPalette(bitmap));
    DyDrawBitmap(bitmap, 0, 0, 0, 0, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height), 0);

    // Keys typed while the file was read must not end the view at once.
    // Both loops poll without yielding: the timer preempts this thread,
    // which is how the keyboard's decoder gets to queue the key.
    KeyEvent event;
    while (KbdReadKey(&event) != 0) {
    }
    while (KbdReadKey(&event) == 0) {
    }

    DyFreeBitmap(bitmap);
    DySetVideoMode(VGA_MODE_TEXT, nullptr);
    KrnClearScreen();
    return 1;
}
