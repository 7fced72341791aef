// The simulated machine behind the host build of the machine layer: a block
// of memory standing in for physical memory, a port log with answers for
// reads, the interrupt flag, and the stop of HalSpinForever as an exception
// a test can catch.
#pragma once

#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t MEMORY_BYTES = 32u << 20;
constexpr uint32_t FLAGS_IF = 0x200;

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    bool operator==(const PortAccess& other) const
    {
        return port == other.port && value == other.value && write == other.write;
    }
};

// How GoogleTest shows a port access in a failure: "W 0x3F2=0x1C".
void PrintTo(const PortAccess& access, std::ostream* out);

// Thrown where the real machine would spin for good.
struct MachineStopped {};

// Thrown by the start-up context's final task return (the real machine goes
// on in the idle thread); resumeMessage is what it would halt with if it
// were ever resumed.
struct StartupLeft {
    std::string resumeMessage;
};

// Thrown where the timer or yield task ends an activation, unless a hook
// lets the task run on (SetTaskReturnHook).
struct TaskReturned {};
void SetTaskReturnHook(std::function<void()> hook);

// The selector last loaded into the task register (0 before any).
uint16_t TaskRegister();

// Back to power-on: memory zero, no port traffic, interrupts disabled.
void Reset();

uint8_t* Memory();
std::vector<PortAccess>& PortLog();
// Answers port reads; unanswered reads give 0xFF, like a floating bus.
void SetPortReader(std::function<uint8_t(uint16_t port)> reader);
// Sees every port write, for a fake device that reacts to commands.
void SetPortWriter(std::function<void(uint16_t port, uint8_t value)> writer);

bool InterruptsEnabled();
void SetInterruptsEnabled(bool enabled);

// How often KrnYield's interrupt was raised; a hook may stand in for the
// threads that would run meanwhile.
uint32_t YieldCount();
// How often HalEnableInterruptsAndHalt rested the processor.
uint32_t HaltCount();
// Whether interrupts were enabled just before the last halt's STI.
bool InterruptsBeforeLastHalt();
void SetYieldHook(std::function<void()> hook);

// The bus as the memory probes see it: no memory above ramBytes (reads 0,
// writes vanish), and address bit 20 forced to zero while A20 is closed.
void SetRamBytes(uint32_t bytes);
// Every address answers with a cell of its own (above MEMORY_BYTES, cells
// kept apart as they are written): a machine on which a probe never finds
// the end.
void SetMemoryEverywhere(bool everywhere);
// A board whose address lines stop short: the address is taken modulo
// bytes (0: every line wired), so that memory repeats above it.
void SetAddressWrap(uint32_t bytes);
// A bank decoded twice: addresses in [start, end) land at target onwards.
void SetMirror(uint32_t start, uint32_t end, uint32_t target);
// An empty bus that echoes the last value written anywhere: reads of
// absent memory give it, instead of 0.
void SetEmptyBusEchoes(bool echoes);
// No memory answers in [start, end): a hole such as the ISA one at 15 MB.
void SetMemoryHole(uint32_t start, uint32_t end);
void SetA20(bool enabled);
bool A20();

// The 6 bytes last loaded into the IDT register, or null.
const uint8_t* LoadedIdtRegister();

// The text screen as the user sees it.
std::string ScreenRow(uint32_t row);
uint8_t ScreenAttribute(uint32_t column, uint32_t row);
uint8_t ScreenCharacter(uint32_t column, uint32_t row);
void FillScreen(char character, uint8_t attribute);

// The rows as text, trailing blanks dropped, up to the last non-empty row,
// so that a failed comparison shows the screen.
std::vector<std::string> ScreenLines();

} // namespace sim
