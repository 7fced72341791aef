#include "tests/host/sim/a20_gates.h"

#include "tests/host/sim/sim_machine.h"

namespace sim {

namespace {

constexpr uint16_t DATA = 0x60;
constexpr uint16_t STATUS = 0x64;
constexpr uint16_t SYSTEM_CONTROL = 0x92;
constexpr uint8_t OUTPUT_FULL = 0x01;
constexpr uint8_t INPUT_FULL = 0x02;
constexpr uint8_t GATE = 0x02;
constexpr uint8_t RESET_LINE = 0x01;
constexpr uint8_t FLOATING = 0xFF;

} // namespace

void A20Gates::Attach()
{
    SetPortReader([this](uint16_t port) { return Read(port); });
    SetPortWriter([this](uint16_t port, uint8_t value) { Write(port, value); });
}

uint8_t A20Gates::Read(uint16_t port)
{
    if (port == SYSTEM_CONTROL)
        return fastGate == FastGate::Missing ? FLOATING : systemControl;
    if (controller == Controller::Missing)
        return FLOATING;
    if (port == STATUS)
        return Status();
    if (port == DATA) {
        const uint8_t value = outputBuffer.value_or(0x00);
        outputBuffer.reset();
        return value;
    }
    return FLOATING;
}

void A20Gates::Write(uint16_t port, uint8_t value)
{
    if (port == SYSTEM_CONTROL) {
        if (fastGate == FastGate::Missing)
            return;
        systemControl = value;
        resets += value & RESET_LINE ? 1 : 0;
        if (fastGate == FastGate::Working && (value & GATE))
            SetA20(true);
        return;
    }
    if ((port != DATA && port != STATUS) || controller == Controller::Missing)
        return;
    if (controller == Controller::StuckBusy || input) {
        writesWhileBusy++;
        return;
    }
    if (port == STATUS)
        commandsWhileFull += outputBuffer ? 1 : 0;
    const Byte byte = {port == STATUS, value};
    if (takePolls == 0)
        Take(byte);
    else {
        input = byte;
        takeCountdown = takePolls;
    }
}

// One step of the controller's time.
uint8_t A20Gates::Status()
{
    // The gate counts from the read after the one that took its byte.
    if (gateCountdown && --*gateCountdown == 0)
        FollowOutputPort();
    if (input && --takeCountdown == 0) {
        Take(*input);
        input.reset();
    }
    const bool busy = controller == Controller::StuckBusy || input;
    return (outputBuffer ? OUTPUT_FULL : 0) | (busy ? INPUT_FULL : 0);
}

void A20Gates::Take(Byte byte)
{
    if (controller == Controller::Mute)
        return;
    if (byte.command) {
        if (byte.value == 0xD0)
            outputBuffer = outputPort;
        expectingOutputPort = byte.value == 0xD1;
        return;
    }
    // A data byte without the command goes to the keyboard, which this
    // model leaves out.
    if (!expectingOutputPort)
        return;
    expectingOutputPort = false;
    outputPort = byte.value;
    resets += byte.value & RESET_LINE ? 0 : 1;
    if (gateBroken)
        return;
    if (gatePolls == 0)
        FollowOutputPort();
    else
        gateCountdown = gatePolls;
}

void A20Gates::FollowOutputPort()
{
    gateCountdown.reset();
    SetA20((outputPort & GATE) != 0);
}

} // namespace sim
