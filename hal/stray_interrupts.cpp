// What the handler of a line without a driver does (STRAY_IRQ in
// interrupt_stubs.S).
#include "boot/machine.h"
#include "console/format.h"
#include "hal/interrupts.h"
#include "hal/interrupts_internal.h"
#include "hal/kbc8042.h"
#include "hal/pic8259.h"

namespace {

constexpr uint32_t PIC_LINES = 8;
// Where a chip sends a request that went away before the processor's
// acknowledge: its lowest-priority line, 7 on the master, 15 on the slave.
constexpr uint32_t PIC_SPURIOUS_LINE = 7;
constexpr uint32_t MOUSE_LINE = 12;
constexpr uint8_t KBC_MOUSE_BYTE_WAITING = KBC_OUTPUT_FULL | KBC_AUX_OUTPUT;

bool HalpIsInService(uint32_t commandPort, uint32_t line)
{
    HalWritePortByte(commandPort, PIC_READ_IN_SERVICE);
    return (HalReadPortByte(commandPort) >> (line % PIC_LINES) & 1) != 0;
}

} // namespace

extern "C" void HalpHandleStrayInterrupt(uint32_t line, const char* message)
{
    const bool onSlave = line >= PIC_LINES;
    // A spurious interrupt leaves its line's in-service bit clear, and an
    // end of interrupt would end the service of whichever line is in
    // service instead. The slave's still came through the master's input
    // 2, which the master did put in service.
    const bool real = line % PIC_LINES != PIC_SPURIOUS_LINE ||
                      HalpIsInService(onSlave ? PIC_SLAVE_COMMAND_PORT : PIC_MASTER_COMMAND_PORT, line);
    if (real) {
        KrnPrintf(message);
        // While a mouse byte waits in the controller's output buffer, no key
        // gets through; without a mouse driver nobody else would take it.
        if (line == MOUSE_LINE &&
            (HalReadPortByte(KBC_STATUS_PORT) & KBC_MOUSE_BYTE_WAITING) == KBC_MOUSE_BYTE_WAITING)
            HalReadPortByte(KBC_DATA_PORT);
    }
    if (real || onSlave)
        HalWritePortByte(PIC_MASTER_COMMAND_PORT, PIC_END_OF_INTERRUPT);
    if (real && onSlave)
        HalWritePortByte(PIC_SLAVE_COMMAND_PORT, PIC_END_OF_INTERRUPT);
}
