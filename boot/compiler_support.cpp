// The compiler may emit calls to memcpy and memset for copies and clears of
// whole records, even in a freestanding build. The kernel links no library,
// so it carries them itself, on top of its own byte routines. (Kernel build
// only: the host tests take them from the C library.)
#include <stddef.h>

#include "console/string_routines.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count)
{
    return KrnCopyMemory(destination, source, count);
}

void* memset(void* destination, int value, size_t count)
{
    return KrnFillMemory(destination, static_cast<uint32_t>(value), count);
}
}
