// What follows the name message of an open fault vector.
#include "boot/machine.h"
#include "boot/sections.h"
#include "boot/kernel.h"
#include "hal/interrupts.h"
#include "hal/interrupts_internal.h"
#include "ps/process.h"

KRN_IN_DATA const char* HalProgramFaultMessage = nullptr;

extern "C" void HalpAfterFault(uint32_t, const char* message)
{
    // A program that faults is ended, and the loader that waits for it
    // takes it back; the rest of the system runs on. Anywhere else the
    // fault would repeat if its instruction ran again: stop here, with the
    // name on the screen.
    PsThread* thread = PskGetCurrentThread();
    if (thread != nullptr && PskIsProgramThread(thread)) {
        HalProgramFaultMessage = message;
        PskSetThreadState(thread, THREAD_ENDED);
        KrnYield();
    }
    HalSpinForever();
}
