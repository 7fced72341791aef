// Stand-ins for the interrupt stubs (kernel-only assembly): distinct
// functions, so that a gate's address tells which handler it names.
#include "hal/interrupts.h"
#include "hal/interrupts_internal.h"

namespace {
volatile int handlerMarker;
}

#define FAKE_HANDLER(name, id) \
    extern "C" void name() { handlerMarker = id; }

FAKE_HANDLER(Halp_ECT_DivideByZero, 0x00)
FAKE_HANDLER(Halp_ECT_DebugException, 0x01)
FAKE_HANDLER(Halp_ECT_NMI, 0x02)
FAKE_HANDLER(Halp_ECT_Breakpoint, 0x03)
FAKE_HANDLER(Halp_ECT_INTO, 0x04)
FAKE_HANDLER(Halp_ECT_BOUNDS, 0x05)
FAKE_HANDLER(Halp_ECT_InvaildOpcode, 0x06)
FAKE_HANDLER(Halp_ECT_DeviceNotAvailable, 0x07)
FAKE_HANDLER(Halp_ECT_DoubleFault, 0x08)
FAKE_HANDLER(Halp_ECT_CoprocessorOverrun, 0x09)
FAKE_HANDLER(Halp_ECT_InvalidTSS, 0x0A)
FAKE_HANDLER(Halp_ECT_SegmentNotPresent, 0x0B)
FAKE_HANDLER(Halp_ECT_StackException, 0x0C)
FAKE_HANDLER(Halp_ECT_GeneralProtection, 0x0D)
FAKE_HANDLER(Halp_ECT_PageFault, 0x0E)
FAKE_HANDLER(Halp_ECT_FloatingPointError, 0x10)
FAKE_HANDLER(Halp_ECT_AlignmentCheck, 0x11)
FAKE_HANDLER(Halp_ECT_MachineCheck, 0x12)
FAKE_HANDLER(Halp_IRQ_Keyboard, 0x21)
FAKE_HANDLER(Halp_IRQ_ReqFromSlave8259, 0x22)
FAKE_HANDLER(Halp_IRQ_COM2, 0x23)
FAKE_HANDLER(Halp_IRQ_COM1, 0x24)
FAKE_HANDLER(Halp_IRQ_LPT2, 0x25)
FAKE_HANDLER(Halp_IRQ_FloppyDisk, 0x26)
FAKE_HANDLER(Halp_IRQ_LPT1, 0x27)
FAKE_HANDLER(Halp_IRQ_CMOSClock, 0x28)
FAKE_HANDLER(Halp_IRQ_VGA, 0x29)
FAKE_HANDLER(Halp_IRQ_Line10, 0x2A)
FAKE_HANDLER(Halp_IRQ_Line11, 0x2B)
FAKE_HANDLER(Halp_IRQ_Mouse, 0x2C)
FAKE_HANDLER(Halp_IRQ_MathCoprocessor, 0x2D)
FAKE_HANDLER(Halp_IRQ_HardDrive, 0x2E)
FAKE_HANDLER(Halp_IRQ_Line15, 0x2F)
