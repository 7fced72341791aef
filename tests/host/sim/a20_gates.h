// A model of the two A20 gates of a PC as the bring-up meets them: the 8042
// keyboard controller's output port (bit 1 the gate, bit 0 the processor's
// reset line) behind ports 0x60 and 0x64, and the fast gate, bit 1 of
// system control port 0x92 (bit 0 there resets the machine). Built from
// what real boards do rather than what emulators forgive: the controller
// takes each byte some status reads after it was written, the gate follows
// the output port only some status reads after that (never, on a board
// whose 8042 path is broken), a controller may never take a byte or never
// answer, a board may have no controller or no port 0x92 at all (a
// floating bus reads 0xFF). Time passes one step a status read, the pace
// of the waits on the real bus.
//
// It counts what a real board would punish: a byte written before the
// last was taken (lost), a command while a byte waits (Bochs panics on
// 0xD0), a write that pulls a reset line.
#pragma once

#include <stdint.h>

#include <optional>

namespace sim {

struct A20Gates {
    enum class Controller {
        Working,
        StuckBusy, // its input buffer stays full: it never takes a byte
        Mute,      // it takes every byte and never does anything with it
        Missing,   // no controller: both ports read 0xFF, writes vanish
    };
    enum class FastGate {
        Missing, // port 0x92 reads 0xFF, writes vanish
        Dead,    // the register holds what is written; the gate does not follow
        Working,
    };

    Controller controller = Controller::Working;
    // Status reads the controller takes to take each byte written to it
    // (0: at once).
    uint32_t takePolls = 0;
    // Status reads after it took the output-port byte before the gate
    // follows (0: at once), unless the output port drives no gate at all.
    uint32_t gatePolls = 0;
    bool gateBroken = false;
    uint8_t outputPort = 0x01;
    std::optional<uint8_t> outputBuffer;

    FastGate fastGate = FastGate::Missing;
    uint8_t systemControl = 0x00;

    int writesWhileBusy = 0;
    int commandsWhileFull = 0;
    int resets = 0;

    // Answers the ports through the simulated machine.
    void Attach();

    uint8_t Read(uint16_t port);
    void Write(uint16_t port, uint8_t value);

private:
    struct Byte {
        bool command;
        uint8_t value;
    };
    std::optional<Byte> input;
    uint32_t takeCountdown = 0;
    bool expectingOutputPort = false;
    std::optional<uint32_t> gateCountdown;

    uint8_t Status();
    void Take(Byte byte);
    void FollowOutputPort();
};

} // namespace sim
