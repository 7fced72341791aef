// The format engine itself, for the console's sources and the tests.
#pragma once

#include "console/format.h"

// The engine. Stores at most room bytes, the terminator included, and
// returns the number of bytes stored (one more than the text's length).
uint32_t KrnpFormatString(char* destination, uint32_t room, const char* format, va_list arguments);
