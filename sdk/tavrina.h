// The Tavrina OS program SDK: everything a program can ask of the kernel,
// and the few helpers a program needs because there is no library.
//
// A program is a flat image loaded at 0x100000 and entered at 0x101000
// (sdk/start.S, sdk/program.ld). It runs at privilege level 0 on the
// kernel's flat segments, with interrupts enabled, as one thread beside the
// system's own; it reaches the kernel only through the call gate below.
// It must not use the floating-point unit: the processor's TS flag is set
// after every task switch, so an x87 or SSE instruction faults (the build
// passes -mgeneral-regs-only for that reason).
#pragma once

#include <stdint.h>

// --- The call gate --------------------------------------------------------

// The selector, the service numbers and the parameter block.
#include "tavrina_interface.h"

// One system call: pushes the block's address, calls through the gate and
// removes the pushed word again (the kernel's return leaves it). The kernel
// keeps every register but EAX; the flags may change, and so may memory
// the service writes.
// [book:syscall-gate-call]
inline uint32_t TvSystemCall(SyscallParam& block)
{
    uint32_t result;
    asm volatile("pushl %1\n\t"
                 "lcall %2, $0\n\t"
                 "addl $4, %%esp"
                 : "=a"(result)
                 : "r"(&block), "i"(TV_SYSCALL_GATE_SEL)
                 : "memory", "cc");
    return result;
}
// [/book:syscall-gate-call]

// A block for one service, every other field zero.
inline SyscallParam TvBlock(uint32_t service)
{
    SyscallParam block = {};
    block.service = service;
    return block;
}

// --- Kernel records a program sees ----------------------------------------

// TvPaletteEntry, TvBitmap, TvBitmapInfo and TvDirEntry: tavrina_interface.h.

// --- Constants --------------------------------------------------------------

// TV_TICKS_PER_SECOND, the timer's rate: tavrina_interface.h.
constexpr uint16_t TV_SCREEN_COLUMNS = 80;
constexpr uint16_t TV_SCREEN_ROWS = 25;
// Column and row of SYS_PRINT_AT_ATTR that mean "at the cursor".
constexpr uint16_t TV_AT_CURSOR = 0xFFFF;
constexpr uint32_t TV_VIDEO_TEXT = 0;
constexpr uint32_t TV_VIDEO_GRAPHICS = 1;
constexpr uint16_t TV_GRAPHICS_WIDTH = 320;
constexpr uint16_t TV_GRAPHICS_HEIGHT = 200;

// Keys (TV_NO_KEY, the kinds and the keys without a character, TV_KEY_UP
// and the others): tavrina_interface.h. Characters of note, each the
// whole value of its key (kind 0):
constexpr uint8_t TV_KEY_BACKSPACE = 0x08;
constexpr uint8_t TV_KEY_TAB = 0x09;
constexpr uint8_t TV_KEY_ENTER = 0x0D;
constexpr uint8_t TV_KEY_ESC = 0x1B;

// Text attributes: foreground in the low nibble, background in the high one.
enum TvColor : uint8_t {
    TV_BLACK, TV_BLUE, TV_GREEN, TV_CYAN, TV_RED, TV_MAGENTA, TV_BROWN, TV_LIGHT_GREY,
    TV_DARK_GREY, TV_LIGHT_BLUE, TV_LIGHT_GREEN, TV_LIGHT_CYAN, TV_LIGHT_RED, TV_LIGHT_MAGENTA, TV_YELLOW, TV_WHITE,
};
constexpr uint8_t TvAttribute(TvColor foreground, TvColor background)
{
    return static_cast<uint8_t>(background << 4 | foreground);
}
constexpr uint8_t TV_DEFAULT_ATTRIBUTE = TvAttribute(TV_LIGHT_GREY, TV_BLACK); // 0x07

// --- The services -----------------------------------------------------------
// Text is zero-terminated; on the console "\r" starts a new line, "\n" is
// ignored, "\t" writes four blanks and "\b" erases the cell before the
// cursor: end lines with "\r\n".

// SYS_EXIT: ends the program; the shell's prompt follows. Never returns.
[[noreturn]] inline void TvExit()
{
    SyscallParam block = TvBlock(SYS_EXIT);
    TvSystemCall(block);
    __builtin_trap(); // an ended thread never runs again
}

// SYS_SLEEP: lets the other threads run for at least this long.
inline void TvSleep(uint32_t milliseconds)
{
    SyscallParam block = TvBlock(SYS_SLEEP);
    block.first = milliseconds;
    TvSystemCall(block);
}

// SYS_GET_TICKS: timer ticks since start-up, TV_TICKS_PER_SECOND a second.
inline uint32_t TvGetTicks()
{
    SyscallParam block = TvBlock(SYS_GET_TICKS);
    return TvSystemCall(block);
}

// SYS_WATCHDOG_ON and SYS_WATCHDOG_OFF: show or hide the spinner in the
// top-right corner of the screen.
inline void TvWatchdogOn()
{
    SyscallParam block = TvBlock(SYS_WATCHDOG_ON);
    TvSystemCall(block);
}

inline void TvWatchdogOff()
{
    SyscallParam block = TvBlock(SYS_WATCHDOG_OFF);
    TvSystemCall(block);
}

// SYS_CLEAR_SCREEN: blanks the screen and puts the cursor top left.
inline void TvClearScreen()
{
    SyscallParam block = TvBlock(SYS_CLEAR_SCREEN);
    TvSystemCall(block);
}

// SYS_PRINT: text at the cursor, light grey on black.
inline void TvPrint(const char* text)
{
    SyscallParam block = TvBlock(SYS_PRINT);
    block.second = reinterpret_cast<uint32_t>(text);
    TvSystemCall(block);
}

// SYS_PRINT_AT: text from a column and row, light grey on black; the
// cursor ends after it.
inline void TvPrintAt(uint16_t column, uint16_t row, const char* text)
{
    SyscallParam block = TvBlock(SYS_PRINT_AT);
    block.column = column;
    block.row = row;
    block.second = reinterpret_cast<uint32_t>(text);
    TvSystemCall(block);
}

// SYS_PRINT_ATTR: text at the cursor in an attribute.
inline void TvPrintAttr(const char* text, uint8_t attribute)
{
    SyscallParam block = TvBlock(SYS_PRINT_ATTR);
    block.second = reinterpret_cast<uint32_t>(text);
    block.attribute = attribute;
    TvSystemCall(block);
}

// SYS_PRINT_AT_ATTR: text from a column and row (TV_AT_CURSOR for both:
// at the cursor) in an attribute.
inline void TvPrintAtAttr(uint16_t column, uint16_t row, const char* text, uint8_t attribute)
{
    SyscallParam block = TvBlock(SYS_PRINT_AT_ATTR);
    block.column = column;
    block.row = row;
    block.second = reinterpret_cast<uint32_t>(text);
    block.attribute = attribute;
    TvSystemCall(block);
}

// SYS_KEY_WAITING: whether a key is waiting to be read.
inline bool TvKeyWaiting()
{
    SyscallParam block = TvBlock(SYS_KEY_WAITING);
    return TvSystemCall(block) != 0;
}

// SYS_READ_KEY: the next key, or TV_NO_KEY at once when none is waiting.
// A key with a character is that character (kind 0); one without is of
// kind 1: TV_KEY_F1 to TV_KEY_F10, with Shift too, and the cursor keys
// TV_KEY_UP and the others, the keypad's only while Num Lock is off.
inline uint32_t TvReadKey()
{
    SyscallParam block = TvBlock(SYS_READ_KEY);
    return TvSystemCall(block);
}

// SYS_SET_VIDEO_MODE: TV_VIDEO_TEXT, or any other value for 320x200 with
// 256 colours from the palette (256 entries of 6-bit components, such as a
// bitmap's). 1 on success; a graphics mode without a palette is refused.
// Returning to text mode restores the font and colours but not the text:
// clear the screen afterwards.
inline uint32_t TvSetVideoMode(uint32_t mode, const TvPaletteEntry* palette)
{
    SyscallParam block = TvBlock(SYS_SET_VIDEO_MODE);
    block.first = mode;
    block.second = reinterpret_cast<uint32_t>(palette);
    return TvSystemCall(block);
}

// SYS_GET_VIDEO_MODE: the mode value of the last successful switch.
inline uint32_t TvGetVideoMode()
{
    SyscallParam block = TvBlock(SYS_GET_VIDEO_MODE);
    return TvSystemCall(block);
}

// SYS_LOAD_BITMAP: reads a 256-colour bitmap file from the floppy; null,
// after a message on the screen, when it cannot. The kernel upper-cases the
// name in place, so it must be writable.
inline TvBitmap* TvLoadBitmap(char* name)
{
    SyscallParam block = TvBlock(SYS_LOAD_BITMAP);
    block.first = reinterpret_cast<uint32_t>(name);
    return reinterpret_cast<TvBitmap*>(TvSystemCall(block));
}

// SYS_GET_BITMAP_PALETTE: the bitmap's palette, for TvSetVideoMode.
inline TvPaletteEntry* TvGetBitmapPalette(TvBitmap* bitmap)
{
    SyscallParam block = TvBlock(SYS_GET_BITMAP_PALETTE);
    block.first = reinterpret_cast<uint32_t>(bitmap);
    return reinterpret_cast<TvPaletteEntry*>(TvSystemCall(block));
}

// SYS_GET_BITMAP_INFO: width, height and colour count; 0 for no bitmap.
inline uint32_t TvGetBitmapInfo(TvBitmap* bitmap, TvBitmapInfo* info)
{
    SyscallParam block = TvBlock(SYS_GET_BITMAP_INFO);
    block.first = reinterpret_cast<uint32_t>(bitmap);
    block.second = reinterpret_cast<uint32_t>(info);
    return TvSystemCall(block);
}

// SYS_DRAW_BITMAP: copies the width x height rectangle at (sourceX,
// sourceY) of the bitmap to (x, y) on the graphics screen, clipped to the
// bitmap and the screen. 0 for no bitmap or before any graphics mode.
inline uint32_t TvDrawBitmap(TvBitmap* bitmap, uint16_t x, uint16_t y, uint32_t sourceX, uint32_t sourceY,
                             uint32_t width, uint32_t height)
{
    SyscallParam block = TvBlock(SYS_DRAW_BITMAP);
    block.first = reinterpret_cast<uint32_t>(bitmap);
    block.destinationX = x;
    block.destinationY = y;
    block.sourceX = sourceX;
    block.sourceY = sourceY;
    block.width = width;
    block.height = height;
    return TvSystemCall(block);
}

// SYS_FREE_BITMAP: gives the bitmap's memory back. A bitmap still loaded
// when the program ends is freed for it.
inline void TvFreeBitmap(TvBitmap* bitmap)
{
    SyscallParam block = TvBlock(SYS_FREE_BITMAP);
    block.first = reinterpret_cast<uint32_t>(bitmap);
    TvSystemCall(block);
}

// SYS_GET_COMMAND_LINE: the text typed after the program's name (leading
// blanks dropped, case kept), zero-terminated and cut to fit room bytes;
// returns its length (0 when nothing was typed, or room is 0).
inline uint32_t TvGetCommandLine(char* buffer, uint32_t room)
{
    SyscallParam block = TvBlock(SYS_GET_COMMAND_LINE);
    block.first = reinterpret_cast<uint32_t>(buffer);
    block.second = room;
    return TvSystemCall(block);
}

// SYS_OPEN_FILE: opens a file of the floppy's root directory by its 8.3
// name in any case ("readme.txt", "kernel"); 0 when it is missing, cannot
// be read, or TV_OPEN_FILE_LIMIT files are open already. The name is not
// changed. Files still open when the program ends are closed for it.
inline TvFileHandle TvOpenFile(const char* name)
{
    SyscallParam block = TvBlock(SYS_OPEN_FILE);
    block.first = reinterpret_cast<uint32_t>(name);
    return TvSystemCall(block);
}

// SYS_READ_FILE: up to count bytes from where the last read stopped; the
// number read, 0 at the end of the file or for a handle the program does
// not hold.
inline uint32_t TvReadFile(TvFileHandle file, void* buffer, uint32_t count)
{
    SyscallParam block = TvBlock(SYS_READ_FILE);
    block.first = file;
    block.second = reinterpret_cast<uint32_t>(buffer);
    block.count = count;
    return TvSystemCall(block);
}

// SYS_CLOSE_FILE: 1 (TV_FILE_DONE), or 0 for a handle the program does not
// hold (closed already, or never its own). Closing a file being written
// commits it: TV_FILE_DONE when it is on the disk whole, or the
// TvFileResult of why it is not (nothing of it stays then). A file still
// being written when the program ends is thrown away.
inline uint32_t TvCloseFile(TvFileHandle file)
{
    SyscallParam block = TvBlock(SYS_CLOSE_FILE);
    block.first = file;
    return TvSystemCall(block);
}

// SYS_CREATE_FILE: a new file of the 8.3 name for writing, empty; its
// handle goes to *handle. A file of that name already there stays as it is,
// for every reader, until this one is closed: closing replaces it. A
// TvFileResult: TV_FILE_DONE, or why not (TV_FILE_BAD_NAME, TV_FILE_OPEN,
// TV_FILE_ROOT_FULL, TV_FILE_TOO_MANY_OPEN, TV_FILE_DISK_ERROR, ...).
inline uint32_t TvCreateFile(const char* name, TvFileHandle* handle)
{
    SyscallParam block = TvBlock(SYS_CREATE_FILE);
    block.first = reinterpret_cast<uint32_t>(name);
    block.second = reinterpret_cast<uint32_t>(handle);
    return TvSystemCall(block);
}

// SYS_WRITE_FILE: appends count bytes to a file being written; returns the
// bytes taken. Fewer than count means the file has failed (the disk is
// full, protected, changed or failing): nothing of it will stay, and
// TvCloseFile says why.
inline uint32_t TvWriteFile(TvFileHandle file, const void* buffer, uint32_t count)
{
    SyscallParam block = TvBlock(SYS_WRITE_FILE);
    block.first = file;
    block.second = reinterpret_cast<uint32_t>(buffer);
    block.count = count;
    return TvSystemCall(block);
}

// SYS_DELETE_FILE: removes a file; a TvFileResult.
inline uint32_t TvDeleteFile(const char* name)
{
    SyscallParam block = TvBlock(SYS_DELETE_FILE);
    block.first = reinterpret_cast<uint32_t>(name);
    return TvSystemCall(block);
}

// SYS_RENAME_FILE: gives a file a new 8.3 name; a TvFileResult.
inline uint32_t TvRenameFile(const char* oldName, const char* newName)
{
    SyscallParam block = TvBlock(SYS_RENAME_FILE);
    block.first = reinterpret_cast<uint32_t>(oldName);
    block.second = reinterpret_cast<uint32_t>(newName);
    return TvSystemCall(block);
}

// SYS_GET_FREE_SPACE: the bytes a new file could take on the disk now
// (free clusters x 512), or TV_FREE_SPACE_UNKNOWN without a readable disk.
inline uint32_t TvGetFreeSpace()
{
    SyscallParam block = TvBlock(SYS_GET_FREE_SPACE);
    return TvSystemCall(block);
}

// SYS_GET_DIR_ENTRY: entry number index of the root directory, counting
// the entries dir lists from 0; false past the last one.
inline bool TvGetDirEntry(uint32_t index, TvDirEntry* record)
{
    SyscallParam block = TvBlock(SYS_GET_DIR_ENTRY);
    block.first = index;
    block.second = reinterpret_cast<uint32_t>(record);
    return TvSystemCall(block) != 0;
}

// --- Helpers ----------------------------------------------------------------

inline uint32_t TvStringLength(const char* text)
{
    uint32_t length = 0;
    while (text[length] != '\0')
        length++;
    return length;
}

inline void TvFillMemory(void* destination, uint8_t value, uint32_t count)
{
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; i++)
        bytes[i] = value;
}

inline void TvCopyMemory(void* destination, const void* source, uint32_t count)
{
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; i++)
        to[i] = from[i];
}

// A line of text built piece by piece, for the print services:
//
//     TvText line = {};
//     TvAppend(line, "ticks: ");
//     TvAppendDecimal(line, TvGetTicks());
//     TvAppend(line, "\r\n");
//     TvPrint(line.characters);
//
// What does not fit is dropped; the text stays zero-terminated.
constexpr uint32_t TV_TEXT_CAPACITY = 160;

struct TvText {
    char characters[TV_TEXT_CAPACITY + 1];
    uint32_t length;
};

inline void TvAppendCharacter(TvText& text, char character)
{
    if (text.length < TV_TEXT_CAPACITY)
        text.characters[text.length++] = character;
    text.characters[text.length] = '\0';
}

inline void TvAppend(TvText& text, const char* piece)
{
    while (*piece != '\0')
        TvAppendCharacter(text, *piece++);
    text.characters[text.length] = '\0';
}

// An unsigned number in a base from 2 to 16 (lower-case digits), right-
// aligned in at least width characters of fill.
inline void TvAppendNumber(TvText& text, uint32_t value, uint32_t base, uint32_t width = 0, char fill = ' ')
{
    char digits[32];
    uint32_t count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    for (; width > count; width--)
        TvAppendCharacter(text, fill);
    while (count > 0)
        TvAppendCharacter(text, digits[--count]);
}

inline void TvAppendDecimal(TvText& text, uint32_t value, uint32_t width = 0, char fill = ' ')
{
    TvAppendNumber(text, value, 10, width, fill);
}

inline void TvAppendSigned(TvText& text, int32_t value)
{
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        TvAppendCharacter(text, '-');
        magnitude = 0u - magnitude;
    }
    TvAppendDecimal(text, magnitude);
}

// "0x" and the value in lower-case hexadecimal, at least digits long.
inline void TvAppendHex(TvText& text, uint32_t value, uint32_t digits = 0)
{
    TvAppend(text, "0x");
    TvAppendNumber(text, value, 16, digits, '0');
}

// Waits, letting the other threads run, until a key comes; returns it.
inline uint32_t TvWaitForKey()
{
    for (;;) {
        const uint32_t key = TvReadKey();
        if (key != TV_NO_KEY)
            return key;
        TvSleep(1000 / TV_TICKS_PER_SECOND); // a tick
    }
}

// Throws away every key typed so far.
inline void TvDrainKeys()
{
    while (TvReadKey() != TV_NO_KEY) {
    }
}
