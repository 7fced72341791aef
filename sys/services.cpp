// The services of the system-call interface and their table (the file
// services are in sys/files.cpp). The dispatcher that calls them is in
// sys/dispatch.S.
#include "sys/syscall.h"
#include "sys/syscall_internal.h"

#include "boot/sections.h"
#include "boot/kernel.h"
#include "console/console.h"
#include "console/format.h"
#include "drivers/keyboard.h"
#include "graphics/bitmap.h"
#include "ps/process.h"
#include "ps/scheduler.h"

KRN_IN_DATA uint32_t SyspResultWord;

namespace {

// A text to print may run to the end of the memory it lies in.
constexpr uint32_t ANY_LENGTH = 0xFFFFFFFF;
// A bitmap's name is printed in the message when it cannot be shown, so
// it is bounded: far longer than any 8.3 name, shorter than the screen.
constexpr uint32_t BITMAP_NAME_LIMIT = 255;

template <typename T>
T* SyspPointer(uint32_t address)
{
    return reinterpret_cast<T*>(address);
}

void SyspExit(SyscallParam*)
{
    PskSetThreadState(PskGetCurrentThread(), THREAD_ENDED);
    // An ended thread is never scheduled again: this call does not return.
    KrnYield();
}

void SyspSleep(SyscallParam* block) { KrnSleep(block->first); }
void SyspGetTicks(SyscallParam*) { SyspResultWord = PskGetTickCount(); }
void SyspWatchdogOn(SyscallParam*) { PskSetWatchdog(1); }
void SyspWatchdogOff(SyscallParam*) { PskSetWatchdog(0); }
void SyspClearScreen(SyscallParam*) { KrnClearScreen(); }

// The print services take a text the program holds; anything else prints
// nothing.
void SyspPrint(SyscallParam* block)
{
    if (SysIsProgramString(block->second, ANY_LENGTH))
        KrnPrintString(SyspPointer<const char>(block->second));
}

void SyspPrintAt(SyscallParam* block)
{
    if (SysIsProgramString(block->second, ANY_LENGTH))
        KrnPrintStringAt(SyspPointer<const char>(block->second), block->column, block->row);
}

void SyspPrintAttr(SyscallParam* block)
{
    if (SysIsProgramString(block->second, ANY_LENGTH))
        KrnPrintStringAttr(SyspPointer<const char>(block->second), static_cast<uint8_t>(block->attribute));
}

void SyspPrintAtAttr(SyscallParam* block)
{
    if (SysIsProgramString(block->second, ANY_LENGTH))
        KrnPutString(SyspPointer<const char>(block->second), block->column, block->row,
                     static_cast<uint8_t>(block->attribute));
}

void SyspKeyWaiting(SyscallParam*) { SyspResultWord = KbdIsKeyWaiting(); }

// A key without a character comes as kind 1 with its make code (TV_KEY_UP
// and the others), whatever character the key map gave it.
void SyspReadKey(SyscallParam*)
{
    KeyEvent event;
    if (!KbdReadProgramKey(&event))
        SyspResultWord = TV_NO_KEY;
    else if (event.kind != KBD_EVENT_CHARACTER)
        SyspResultWord = TV_KEY_KIND_CONTROL << 8 | event.kind;
    else
        SyspResultWord = event.character;
}

// Text mode reads no palette; graphics reads 256 entries, from the
// program's memory or a palette of a bitmap it holds. (A null palette is
// the library's own refusal.)
void SyspSetVideoMode(SyscallParam* block)
{
    if (block->first != 0 && block->second != 0 && !SysIsProgramBuffer(block->second, DY_PALETTE_BYTES)) {
        SyspResultWord = 0;
        return;
    }
    SyspResultWord = DySetVideoMode(block->first, SyspPointer<const VgaPaletteEntry>(block->second));
}

void SyspGetVideoMode(SyscallParam*) { SyspResultWord = DyGetVideoMode(); }

// The name is upper-cased in place, so it must be the program's.
void SyspLoadBitmap(SyscallParam* block)
{
    SyspResultWord = 0;
    if (!SysIsProgramString(block->first, BITMAP_NAME_LIMIT))
        return;
    DyBitmap* bitmap = DyLoadBitmap(SyspPointer<char>(block->first));
    // A bitmap that could not be recorded would outlive the program.
    if (bitmap != nullptr && SysHoldResource(SYS_HELD_BITMAP, bitmap) == 0) {
        DyFreeBitmap(bitmap);
        bitmap = nullptr;
    }
    SyspResultWord = reinterpret_cast<uint32_t>(bitmap);
}

// The bitmap services follow only a bitmap this program holds: a freed
// one, whose blocks may hold another record by now, or a made-up address
// is refused before any field is read.
void SyspGetBitmapPalette(SyscallParam* block)
{
    SyspResultWord = SysIsHeldBitmap(block->first)
                         ? reinterpret_cast<uint32_t>(DyGetBitmapPalette(SyspPointer<const DyBitmap>(block->first)))
                         : 0;
}

void SyspGetBitmapInfo(SyscallParam* block)
{
    SyspResultWord = 0;
    if (SysIsHeldBitmap(block->first) && SysIsProgramBuffer(block->second, sizeof(DyBitmapInfo)))
        SyspResultWord = DyGetBitmapInfo(SyspPointer<const DyBitmap>(block->first),
                                         SyspPointer<DyBitmapInfo>(block->second));
}

void SyspDrawBitmap(SyscallParam* block)
{
    SyspResultWord = 0;
    if (SysIsHeldBitmap(block->first))
        SyspResultWord = DyDrawBitmap(SyspPointer<const DyBitmap>(block->first), block->destinationX,
                                      block->destinationY, block->sourceX, block->sourceY, block->width,
                                      block->height, block->reserved);
}

void SyspFreeBitmap(SyscallParam* block)
{
    // Only what this program was given: a second free of the same bitmap,
    // or any other address, would corrupt the pool.
    DyBitmap* bitmap = SyspPointer<DyBitmap>(block->first);
    if (SysDropResource(SYS_HELD_BITMAP, bitmap) != 0)
        DyFreeBitmap(bitmap);
}

} // namespace

// By service number; the dispatcher calls entry n for service n.
extern "C" {
KRN_CODE_TABLE const SysServiceRoutine SyspServiceTable[] = {
        SyspExit,            // 0 SYS_EXIT
        SyspSleep,           // 1 SYS_SLEEP
        SyspGetTicks,        // 2 SYS_GET_TICKS
        SyspWatchdogOn,      // 3 SYS_WATCHDOG_ON
        SyspWatchdogOff,     // 4 SYS_WATCHDOG_OFF
        SyspClearScreen,     // 5 SYS_CLEAR_SCREEN
        SyspPrint,           // 6 SYS_PRINT
        SyspPrintAt,         // 7 SYS_PRINT_AT
        SyspPrintAttr,       // 8 SYS_PRINT_ATTR
        SyspPrintAtAttr,     // 9 SYS_PRINT_AT_ATTR
        SyspKeyWaiting,      // 10 SYS_KEY_WAITING
        SyspReadKey,         // 11 SYS_READ_KEY
        SyspSetVideoMode,    // 12 SYS_SET_VIDEO_MODE
        SyspGetVideoMode,    // 13 SYS_GET_VIDEO_MODE
        SyspLoadBitmap,      // 14 SYS_LOAD_BITMAP
        SyspGetBitmapPalette,// 15 SYS_GET_BITMAP_PALETTE
        SyspGetBitmapInfo,   // 16 SYS_GET_BITMAP_INFO
        SyspDrawBitmap,      // 17 SYS_DRAW_BITMAP
        SyspFreeBitmap,      // 18 SYS_FREE_BITMAP
        SyspGetCommandLine,  // 19 SYS_GET_COMMAND_LINE
        SyspOpenFile,        // 20 SYS_OPEN_FILE
        SyspReadFile,        // 21 SYS_READ_FILE
        SyspCloseFile,       // 22 SYS_CLOSE_FILE
        SyspGetDirEntry,     // 23 SYS_GET_DIR_ENTRY
        SyspCreateFile,      // 24 SYS_CREATE_FILE
        SyspWriteFile,       // 25 SYS_WRITE_FILE
        SyspDeleteFile,      // 26 SYS_DELETE_FILE
        SyspRenameFile,      // 27 SYS_RENAME_FILE
        SyspGetFreeSpace,    // 28 SYS_GET_FREE_SPACE
};
}
// A service added to the interface but not here (or here and not there)
// stops the build; the dispatcher's bound is the same count.
static_assert(sizeof SyspServiceTable / sizeof SyspServiceTable[0] == SYS_SERVICE_COUNT,
              "one routine per service number");
