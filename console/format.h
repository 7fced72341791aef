// Formatted output: the kernel's own small format language.
//
// Conversions: %% %c %s %d %i %u %o %x %X %b, with an optional "0" fill flag
// and a decimal width (at most 32) that counts digits and fill but not the
// sign. Every argument is one 32-bit slot.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// (A C name: the interrupt stubs call it.)
extern "C" uint32_t KrnPrintf(const char* format, ...);
uint32_t KrnVPrintfAt(uint8_t attribute, uint16_t column, uint16_t row, const char* format, va_list arguments);
uint32_t KrnFormatString(char* destination, const char* format, va_list arguments);

// The print buffer of KrnVPrintfAt: 259 characters and the terminator.
constexpr uint32_t KRN_PRINT_BUFFER_SIZE = 260;
