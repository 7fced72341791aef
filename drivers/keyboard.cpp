#include "drivers/keyboard.h"

extern "C" void KbdpHandleInterrupt()
{
}
