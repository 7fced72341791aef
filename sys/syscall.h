// The system-call interface: one call gate (selector 0x48) through which
// programs reach 19 kernel services.
#pragma once

#include <stdint.h>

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
};
constexpr uint32_t SYS_SERVICE_COUNT = 19;

// The parameter block a program builds; which fields a service reads is
// its own (the offsets are the interface).
struct SyscallParam {
    uint32_t service;     // +0
    union {               // +4
        uint32_t first;   //    the first argument
        struct {
            uint16_t column; // services 7 and 9
            uint16_t row;
        };
    };
    union {               // +8
        uint32_t second;  //    the second argument
        struct {
            uint16_t destinationX; // service 17
            uint16_t destinationY;
        };
    };
    uint32_t third;       // +12: attribute (8, 9) or source x (17)
    uint32_t sourceY;     // +16
    uint32_t width;       // +20
    uint32_t height;      // +24
    uint32_t reserved;    // +28
} __attribute__((packed));
static_assert(__builtin_offsetof(SyscallParam, row) == 6 && __builtin_offsetof(SyscallParam, destinationY) == 10 &&
                  __builtin_offsetof(SyscallParam, third) == 12 && __builtin_offsetof(SyscallParam, reserved) == 28,
              "the parameter block's offsets");

uint32_t SysInitializeSyscall();

// What a program holds (sys/held.cpp): its services record each resource
// they hand out and strike off each one given back; the program loader
// releases the rest when the program has ended.
enum SysHeldKind : uint32_t {
    SYS_HELD_BITMAP = 1,
};
// 0 when there is no room to record it.
uint32_t SysHoldResource(uint32_t kind, void* resource);
// 1 when it was recorded (and is no longer), 0 when the program never held it.
uint32_t SysDropResource(uint32_t kind, void* resource);
void SysReleaseResources();
uint32_t SyspSetupSysCallgate();
// The stack on which system calls would run after a change of privilege,
// and its size. Null until the system-call interface has allocated it.
void* SysGetSyscallStack();
uint32_t SysGetSyscallStackSize();

// The gate's target (sys/dispatch.S): saves the registers, runs the
// service of the block's number through SyspServiceTable, loads EAX from
// SyspResultWord and returns with a near return that drops 4 bytes.
extern "C" void SyspDispatchSyscall();

using SysServiceRoutine = void (*)(SyscallParam* block);
extern "C" const SysServiceRoutine SyspServiceTable[SYS_SERVICE_COUNT];
// The one result word, shared by every call; services without a result
// leave it as the last one that stored a result set it.
extern "C" uint32_t SyspResultWord;
// The system-call stack; null until SysInitializeSyscall.
extern void* SyspSyscallStack;
