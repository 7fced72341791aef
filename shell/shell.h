// The Mirabo Shell: the shell thread, its line editor and command table,
// the built-in commands and the program loader.
#pragma once

#include <stdint.h>

uint32_t MshInitializeShell();
