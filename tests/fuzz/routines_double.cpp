// The byte and string routines for the fuzz targets: the kernel's own,
// except the fill and the copy, which run on the C library. Their results
// are the same (host tests fix the kernel's), but each range goes through
// AddressSanitizer's interceptors, which check a whole copy or fill at once
// instead of every byte of a loop: an access outside a buffer is caught all
// the same, and the targets run many times faster.
#include <cstring>

#include "console/string_routines.h"

// The kernel's two loops, under other names, beside everything else of it.
#define KrnFillMemory KrnpLoopFillMemory
#define KrnCopyMemory KrnpLoopCopyMemory
#include "console/string_routines.cpp"
#undef KrnFillMemory
#undef KrnCopyMemory

void* KrnFillMemory(void* destination, uint32_t value, uint32_t count)
{
    return std::memset(destination, static_cast<uint8_t>(value), count);
}

void* KrnCopyMemory(void* destination, const void* source, uint32_t count)
{
    // The kernel copies lowest address first: a copy down over its own
    // source (the bitmap loader's row compaction) is a memmove; a copy up
    // into its source repeats bytes, as the byte loop does.
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    if (to > from && to < from + count)
        return KrnpLoopCopyMemory(destination, source, count);
    return std::memmove(destination, source, count);
}
