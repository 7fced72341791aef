#include "drivers/floppy.h"

extern "C" void FddpHandleInterrupt()
{
}
