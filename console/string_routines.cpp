// Byte and string routines.
#include "console/string_routines.h"

void* KrnFillMemory(void* destination, uint32_t value, uint32_t count)
{
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; i++)
        bytes[i] = static_cast<uint8_t>(value);
    return destination;
}

void* KrnCopyMemory(void* destination, const void* source, uint32_t count)
{
    // Lowest address first; overlapping ranges are not handled.
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < count; i++)
        to[i] = from[i];
    return destination;
}

char* KrnUpperString(char* string)
{
    for (char* next = string; *next != '\0'; next++) {
        if (*next >= 'a' && *next <= 'z')
            *next = static_cast<char>(*next - 'a' + 'A');
    }
    return string;
}

int32_t KrnCompareString(const char* stringA, const char* stringB)
{
    for (uint32_t i = 0;; i++) {
        const int8_t a = static_cast<int8_t>(stringA[i]);
        const int8_t b = static_cast<int8_t>(stringB[i]);
        const int8_t difference = static_cast<int8_t>(a - b);
        if (difference != 0)
            return difference;
        if (a == 0)
            return 0;
    }
}

uint32_t KrnStringLength(const char* string)
{
    uint32_t length = 0;
    while (string[length] != '\0')
        length++;
    return length;
}

char* KrnFindLastChar(const char* string, char character)
{
    // From the terminator back to the first character, so searching for
    // the zero character finds the terminator.
    const char* next = string + KrnStringLength(string);
    for (;;) {
        if (*next == character)
            return const_cast<char*>(next);
        if (next == string)
            return nullptr;
        next--;
    }
}

char* KrnCopyString(char* destination, const char* source)
{
    char* to = destination;
    while ((*to++ = *source++) != '\0') {
    }
    return destination;
}

char* KrnAppendString(char* destination, const char* source)
{
    KrnCopyString(destination + KrnStringLength(destination), source);
    return destination;
}
