// The interface between Tavrina OS and its programs: the call gate's
// selector, the service numbers, the parameter block and the records the
// kernel hands out. The kernel builds its services from this same header,
// so a program and the kernel can never disagree on a number or an offset;
// the SDK folder still stands alone when copied out.
#pragma once

// A far call through this selector enters the kernel's service dispatcher;
// the offset of the far pointer is ignored. A macro, so that the start code
// (assembly) calls through the same number.
#define TV_SYSCALL_GATE_SEL 0x48

// The services are numbered from 0; the dispatcher (assembly) refuses
// every number from here up.
#define SYS_SERVICE_COUNT 29

#ifndef __ASSEMBLER__

#include <stdint.h>

// The service numbers.
enum SysService : uint32_t {
    SYS_EXIT = 0,
    SYS_SLEEP = 1,
    SYS_GET_TICKS = 2,
    SYS_WATCHDOG_ON = 3,
    SYS_WATCHDOG_OFF = 4,
    SYS_CLEAR_SCREEN = 5,
    SYS_PRINT = 6,
    SYS_PRINT_AT = 7,
    SYS_PRINT_ATTR = 8,
    SYS_PRINT_AT_ATTR = 9,
    SYS_KEY_WAITING = 10,
    SYS_READ_KEY = 11,
    SYS_SET_VIDEO_MODE = 12,
    SYS_GET_VIDEO_MODE = 13,
    SYS_LOAD_BITMAP = 14,
    SYS_GET_BITMAP_PALETTE = 15,
    SYS_GET_BITMAP_INFO = 16,
    SYS_DRAW_BITMAP = 17,
    SYS_FREE_BITMAP = 18,
    SYS_GET_COMMAND_LINE = 19,
    SYS_OPEN_FILE = 20,
    SYS_READ_FILE = 21,
    SYS_CLOSE_FILE = 22,
    SYS_GET_DIR_ENTRY = 23,
    SYS_CREATE_FILE = 24,
    SYS_WRITE_FILE = 25,
    SYS_DELETE_FILE = 26,
    SYS_RENAME_FILE = 27,
    SYS_GET_FREE_SPACE = 28,
};
static_assert(SYS_GET_FREE_SPACE + 1 == SYS_SERVICE_COUNT, "the last service is numbered one below the count");

// The parameter block. Which fields a service reads is fixed per service
// (see sdk/README.md); the kernel checks every address among them.
struct SyscallParam {
    uint32_t service; // +0
    union {           // +4
        uint32_t first; // the first argument
        struct {
            uint16_t column; // SYS_PRINT_AT, SYS_PRINT_AT_ATTR
            uint16_t row;    // +6
        };
    };
    union {            // +8
        uint32_t second; // the second argument
        struct {
            uint16_t destinationX; // SYS_DRAW_BITMAP
            uint16_t destinationY; // +10
        };
    };
    union {               // +12
        uint32_t attribute; // SYS_PRINT_ATTR, SYS_PRINT_AT_ATTR (low 8 bits)
        uint32_t sourceX;   // SYS_DRAW_BITMAP
        uint32_t count;     // SYS_READ_FILE, SYS_WRITE_FILE
    };
    uint32_t sourceY;  // +16
    uint32_t width;    // +20
    uint32_t height;   // +24
    uint32_t reserved; // +28: SYS_DRAW_BITMAP passes it on, nothing reads it
} __attribute__((packed));
static_assert(sizeof(SyscallParam) == 32, "the parameter block is 32 bytes");
static_assert(__builtin_offsetof(SyscallParam, first) == 4 && __builtin_offsetof(SyscallParam, column) == 4 &&
                  __builtin_offsetof(SyscallParam, row) == 6, "first argument, column and row");
static_assert(__builtin_offsetof(SyscallParam, second) == 8 && __builtin_offsetof(SyscallParam, destinationX) == 8 &&
                  __builtin_offsetof(SyscallParam, destinationY) == 10, "second argument, destination x and y");
static_assert(__builtin_offsetof(SyscallParam, attribute) == 12 && __builtin_offsetof(SyscallParam, sourceX) == 12 &&
                  __builtin_offsetof(SyscallParam, count) == 12, "attribute, source x and count");
static_assert(__builtin_offsetof(SyscallParam, sourceY) == 16 && __builtin_offsetof(SyscallParam, width) == 20 &&
                  __builtin_offsetof(SyscallParam, height) == 24 && __builtin_offsetof(SyscallParam, reserved) == 28,
              "source y, width, height, reserved");

// A palette entry as in a bitmap file; the kernel's bitmaps hold 6-bit
// components (0-63), the form the VGA takes.
struct TvPaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};
static_assert(sizeof(TvPaletteEntry) == 4, "palette entries are 4 bytes");

// A loaded bitmap: the kernel's record, owned by the program from
// TvLoadBitmap until TvFreeBitmap. Read it, do not change it.
struct TvBitmap {
    int32_t width;
    int32_t height;
    uint16_t colorCount;     // always 256
    TvPaletteEntry* palette; // 256 entries, 6-bit components
    uint8_t* pixels;         // width x height palette indexes, top row first
} __attribute__((packed));
static_assert(sizeof(TvBitmap) == 18, "the kernel's bitmap record is 18 bytes");

// What SYS_GET_BITMAP_INFO fills in: the first 10 bytes of the bitmap record.
struct TvBitmapInfo {
    int32_t width;
    int32_t height;
    uint16_t colorCount;
} __attribute__((packed));
static_assert(sizeof(TvBitmapInfo) == 10, "the bitmap information is 10 bytes");

// What SYS_GET_DIR_ENTRY fills in for one entry of the root directory.
struct TvDirEntry {
    char name[13];      // +0: "NAME.EXT" as dir shows it (a dot even when the extension is blank), zero-terminated
    uint8_t attribute;  // +13: the FAT attribute byte (0x10 a directory, 0x08 the volume label)
    uint16_t zero;      // +14
    uint32_t size;      // +16: bytes
    uint16_t date;      // +20: FAT date: day in bits 0-4, month 5-8, year - 1980 from 9
    uint16_t time;      // +22: FAT time: two-second units in bits 0-4, minutes 5-10, hours from 11
    uint8_t reserved[8]; // +24: zero
} __attribute__((packed));
static_assert(sizeof(TvDirEntry) == 32, "a directory record is 32 bytes");
static_assert(__builtin_offsetof(TvDirEntry, attribute) == 13 && __builtin_offsetof(TvDirEntry, size) == 16 &&
                  __builtin_offsetof(TvDirEntry, date) == 20 && __builtin_offsetof(TvDirEntry, time) == 22,
              "attribute, size, date, time");

// What the services that change the disk answer (SYS_CREATE_FILE,
// SYS_DELETE_FILE, SYS_RENAME_FILE, and SYS_CLOSE_FILE for a file being
// written). Only TV_FILE_DONE changed anything.
enum TvFileResult : uint32_t {
    TV_FILE_REFUSED = 0,         // an argument the kernel does not take: a handle not held, a text or buffer outside the program's memory
    TV_FILE_DONE = 1,
    TV_FILE_NOT_FOUND = 2,       // no such file
    TV_FILE_BAD_NAME = 3,        // not an 8.3 name of the characters FAT allows
    TV_FILE_EXISTS = 4,          // the new name is taken
    TV_FILE_ROOT_FULL = 5,       // all 224 entries of the root directory are in use
    TV_FILE_DISK_FULL = 6,       // no free cluster left: nothing of the new file stays
    TV_FILE_WRITE_PROTECTED = 7, // the disk's tab is open: nothing written
    TV_FILE_DISK_CHANGED = 8,    // the disk was taken out or swapped: nothing more written to it
    TV_FILE_OPEN = 9,            // the file is open (for reading or being written)
    TV_FILE_TOO_MANY_OPEN = 10,  // TV_OPEN_FILE_LIMIT files are open already
    TV_FILE_DISK_ERROR = 11,     // no disk, or the drive failed to read or write it
    TV_FILE_READ_ONLY = 12,      // delete of a read-only file, or delete or rename of what is not a file (a directory, the label)
};

// What SYS_GET_FREE_SPACE answers when there is no disk it can read.
constexpr uint32_t TV_FREE_SPACE_UNKNOWN = 0xFFFFFFFF;

// Keys. SYS_READ_KEY answers TV_NO_KEY, or kind x 256 + character: kind 0
// is a character key (the character from the key map); the keys that have
// no character come as kind 1 with their scan code, the values below.
constexpr uint32_t TV_NO_KEY = 0xFFFFFFFF;
constexpr uint32_t TV_KEY_KIND_CHARACTER = 0;
constexpr uint32_t TV_KEY_KIND_CONTROL = 1;
enum TvKey : uint32_t {
    TV_KEY_F1 = 0x13B,
    TV_KEY_F2 = 0x13C,
    TV_KEY_F3 = 0x13D,
    TV_KEY_F4 = 0x13E,
    TV_KEY_F5 = 0x13F,
    TV_KEY_F6 = 0x140,
    TV_KEY_F7 = 0x141,
    TV_KEY_F8 = 0x142,
    TV_KEY_F9 = 0x143,
    TV_KEY_F10 = 0x144,
    TV_KEY_HOME = 0x147,
    TV_KEY_UP = 0x148,
    TV_KEY_PAGE_UP = 0x149,
    TV_KEY_LEFT = 0x14B,
    TV_KEY_RIGHT = 0x14D,
    TV_KEY_END = 0x14F,
    TV_KEY_DOWN = 0x150,
    TV_KEY_PAGE_DOWN = 0x151,
    TV_KEY_INSERT = 0x152,
    TV_KEY_DELETE = 0x153,
};

// A file the program has open: a number the kernel checks, never an
// address. 0 is never a handle.
using TvFileHandle = uint32_t;

// The most files a program may hold open at once.
constexpr uint32_t TV_OPEN_FILE_LIMIT = 8;

// The rate of the system timer, which SYS_GET_TICKS counts and SYS_SLEEP
// waits in: one tick is 20 ms. The kernel programs its timer from it.
constexpr uint32_t TV_TICKS_PER_SECOND = 50;

#endif
