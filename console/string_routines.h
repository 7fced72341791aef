// Byte and string routines. They check no bounds and allocate nothing: the
// caller provides room. Characters compare as signed 8-bit values.
#pragma once

#include <stdint.h>

void* KrnFillMemory(void* destination, uint32_t value, uint32_t count);
void* KrnCopyMemory(void* destination, const void* source, uint32_t count);
char* KrnUpperString(char* string);
int32_t KrnCompareString(const char* stringA, const char* stringB);
uint32_t KrnStringLength(const char* string);
char* KrnFindLastChar(const char* string, char character);
char* KrnCopyString(char* destination, const char* source);
char* KrnAppendString(char* destination, const char* source);
