#include "drivers/floppy.h"

extern "C" void FddpHandleInterrupt()
{
    // Nothing yet: the floppy driver's requests come with the driver.
}
