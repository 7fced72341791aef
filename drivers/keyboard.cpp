#include "drivers/keyboard.h"

extern "C" void KbdpHandleInterrupt()
{
    // Nothing yet: key presses are decoded once the keyboard driver exists.
}
