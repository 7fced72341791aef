// The machine layer of the host build, on the simulated machine.
#include "tests/host/sim/sim_machine.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "boot/machine.h"

namespace sim {
namespace {

struct State {
    uint8_t* memory = nullptr;
    std::vector<PortAccess> portLog;
    std::function<uint8_t(uint16_t)> portReader;
    std::function<void(uint16_t, uint8_t)> portWriter;
    bool interruptsEnabled = false;
    uint32_t yieldCount = 0;
    std::function<void()> yieldHook;
    uint32_t haltCount = 0;
    bool interruptsBeforeHalt = false;
    uint32_t ramBytes = MEMORY_BYTES;
    bool a20Enabled = true;
    bool memoryEverywhere = false;
    std::unordered_map<uint32_t, uint32_t> farCells; // above MEMORY_BYTES, when memory is everywhere
    uint32_t addressWrap = 0;
    bool emptyBusEchoes = false;
    uint32_t lastBusWrite = 0;
    uint32_t holeStart = 0;
    uint32_t holeEnd = 0;
    uint32_t mirrorStart = 0;
    uint32_t mirrorEnd = 0;
    uint32_t mirrorTarget = 0;
    uint8_t loadedIdtRegister[6] = {};
    uint16_t taskRegister = 0;
    std::function<void()> taskReturnHook;
    bool idtLoaded = false;
};

State& TheState()
{
    static State state;
    if (state.memory == nullptr) {
        void* block = mmap(nullptr, MEMORY_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block == MAP_FAILED) {
            std::perror("sim: mmap");
            std::abort();
        }
        state.memory = static_cast<uint8_t*>(block);
    }
    return state;
}

uint8_t* TextCell(uint32_t column, uint32_t row)
{
    return Memory() + HAL_TEXT_BUFFER_ADDRESS + 2 * (column + 80 * row);
}

} // namespace

void PrintTo(const PortAccess& access, std::ostream* out)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%X=0x%02X", access.write ? "W" : "R", access.port, access.value);
    *out << text;
}

void Reset()
{
    State& state = TheState();
    // Dropping the pages gives zero-filled memory without touching 32 MB.
    madvise(state.memory, MEMORY_BYTES, MADV_DONTNEED);
    state.portLog.clear();
    state.portReader = nullptr;
    state.portWriter = nullptr;
    state.memoryEverywhere = false;
    state.farCells.clear();
    state.addressWrap = 0;
    state.emptyBusEchoes = false;
    state.lastBusWrite = 0;
    state.holeStart = state.holeEnd = 0;
    state.mirrorStart = state.mirrorEnd = state.mirrorTarget = 0;
    state.interruptsEnabled = false;
    state.yieldCount = 0;
    state.yieldHook = nullptr;
    state.haltCount = 0;
    state.ramBytes = MEMORY_BYTES;
    state.a20Enabled = true;
    state.idtLoaded = false;
    state.taskRegister = 0;
    state.taskReturnHook = nullptr;
}

uint8_t* Memory() { return TheState().memory; }
std::vector<PortAccess>& PortLog() { return TheState().portLog; }
void SetPortReader(std::function<uint8_t(uint16_t)> reader) { TheState().portReader = std::move(reader); }
void SetPortWriter(std::function<void(uint16_t, uint8_t)> writer) { TheState().portWriter = std::move(writer); }
bool InterruptsEnabled() { return TheState().interruptsEnabled; }
void SetInterruptsEnabled(bool enabled) { TheState().interruptsEnabled = enabled; }
uint32_t YieldCount() { return TheState().yieldCount; }
uint32_t HaltCount() { return TheState().haltCount; }
bool InterruptsBeforeLastHalt() { return TheState().interruptsBeforeHalt; }
void SetTaskReturnHook(std::function<void()> hook) { TheState().taskReturnHook = std::move(hook); }
uint16_t TaskRegister() { return TheState().taskRegister; }

void SetRamBytes(uint32_t bytes)
{
    if (bytes > MEMORY_BYTES)
        std::abort();
    TheState().ramBytes = bytes;
}

void SetMemoryEverywhere(bool everywhere) { TheState().memoryEverywhere = everywhere; }
void SetAddressWrap(uint32_t bytes) { TheState().addressWrap = bytes; }
void SetMirror(uint32_t start, uint32_t end, uint32_t target)
{
    TheState().mirrorStart = start;
    TheState().mirrorEnd = end;
    TheState().mirrorTarget = target;
}

void SetEmptyBusEchoes(bool echoes) { TheState().emptyBusEchoes = echoes; }

void SetMemoryHole(uint32_t start, uint32_t end)
{
    TheState().holeStart = start;
    TheState().holeEnd = end;
}
void SetA20(bool enabled) { TheState().a20Enabled = enabled; }
bool A20() { return TheState().a20Enabled; }

const uint8_t* LoadedIdtRegister()
{
    return TheState().idtLoaded ? TheState().loadedIdtRegister : nullptr;
}
void SetYieldHook(std::function<void()> hook) { TheState().yieldHook = std::move(hook); }

std::string ScreenRow(uint32_t row)
{
    std::string text;
    for (uint32_t column = 0; column < 80; column++)
        text += static_cast<char>(*TextCell(column, row));
    return text;
}

uint8_t ScreenCharacter(uint32_t column, uint32_t row) { return TextCell(column, row)[0]; }
uint8_t ScreenAttribute(uint32_t column, uint32_t row) { return TextCell(column, row)[1]; }

void FillScreen(char character, uint8_t attribute)
{
    for (uint32_t row = 0; row < 25; row++) {
        for (uint32_t column = 0; column < 80; column++) {
            TextCell(column, row)[0] = static_cast<uint8_t>(character);
            TextCell(column, row)[1] = attribute;
        }
    }
}

std::vector<std::string> ScreenLines()
{
    std::vector<std::string> lines;
    for (uint32_t row = 0; row < 25; row++) {
        std::string line = ScreenRow(row);
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

} // namespace sim

extern "C" uint8_t HalReadPortByte(uint32_t port)
{
    sim::State& state = sim::TheState();
    const uint16_t wire = static_cast<uint16_t>(port);
    const uint8_t value = state.portReader ? state.portReader(wire) : 0xFF;
    state.portLog.push_back({wire, value, false});
    return value;
}

extern "C" void HalWritePortByte(uint32_t port, uint32_t value)
{
    sim::State& state = sim::TheState();
    state.portLog.push_back({static_cast<uint16_t>(port), static_cast<uint8_t>(value), true});
    if (state.portWriter)
        state.portWriter(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}

uint32_t HalSaveFlagsAndDisable()
{
    sim::State& state = sim::TheState();
    const uint32_t flags = 0x2 | (state.interruptsEnabled ? sim::FLAGS_IF : 0);
    state.interruptsEnabled = false;
    return flags;
}

void HalRestoreFlags(uint32_t flags)
{
    sim::TheState().interruptsEnabled = (flags & sim::FLAGS_IF) != 0;
}

uint8_t* HalPhysicalPointer(uint32_t address)
{
    if (address >= sim::MEMORY_BYTES) {
        std::fprintf(stderr, "sim: physical address 0x%08X is outside the simulated memory\n", address);
        std::abort();
    }
    return sim::Memory() + address;
}

namespace {

// Where a doubleword access lands on the bus: bit 20 is forced to zero
// while the A20 gate is closed, and the lines beyond the wrap are not
// wired. Null when no memory answers there.
uint32_t* SimBusDword(uint32_t address)
{
    sim::State& state = sim::TheState();
    if (!state.a20Enabled)
        address &= ~0x100000u;
    if (state.addressWrap != 0)
        address %= state.addressWrap;
    if (address >= state.mirrorStart && address < state.mirrorEnd)
        address = address - state.mirrorStart + state.mirrorTarget;
    if (address >= state.holeStart && address < state.holeEnd)
        return nullptr;
    if (state.memoryEverywhere && address > sim::MEMORY_BYTES - 4)
        return &state.farCells[address];
    if (address > state.ramBytes - 4 && !state.memoryEverywhere)
        return nullptr;
    return reinterpret_cast<uint32_t*>(state.memory + address);
}

} // namespace

uint32_t HalReadPhysicalDword(uint32_t address)
{
    const uint32_t* dword = SimBusDword(address);
    if (dword != nullptr)
        return *dword;
    return sim::TheState().emptyBusEchoes ? sim::TheState().lastBusWrite : 0;
}

void HalWritePhysicalDword(uint32_t address, uint32_t value)
{
    sim::TheState().lastBusWrite = value;
    if (uint32_t* dword = SimBusDword(address))
        *dword = value;
}

// As the string instructions do them: a doubleword at a time, lowest
// address first.
void HalCopyDwords(void* destination, const void* source, uint32_t count)
{
    uint32_t* to = static_cast<uint32_t*>(destination);
    const uint32_t* from = static_cast<const uint32_t*>(source);
    for (uint32_t i = 0; i < count; i++)
        to[i] = from[i];
}

void HalFillDwords(void* destination, uint32_t value, uint32_t count)
{
    uint32_t* to = static_cast<uint32_t*>(destination);
    for (uint32_t i = 0; i < count; i++)
        to[i] = value;
}

uint32_t HalCountEqualDwords(const void* first, const void* second, uint32_t count)
{
    const uint32_t* a = static_cast<const uint32_t*>(first);
    const uint32_t* b = static_cast<const uint32_t*>(second);
    uint32_t equal = 0;
    while (equal < count && a[equal] == b[equal])
        equal++;
    return equal;
}

uint32_t HalCopyString(char* destination, const char* source, uint32_t limit)
{
    uint32_t length = 0;
    for (; length < limit && source[length] != '\0'; length++)
        destination[length] = source[length];
    return length;
}

void HalLoadIDT(const void* pseudoDescriptor)
{
    sim::State& state = sim::TheState();
    std::memcpy(state.loadedIdtRegister, pseudoDescriptor, sizeof state.loadedIdtRegister);
    state.idtLoaded = true;
}

uint32_t HalReadFlags()
{
    return 0x2 | (sim::TheState().interruptsEnabled ? sim::FLAGS_IF : 0);
}

void HalDisableInterrupts()
{
    sim::TheState().interruptsEnabled = false;
}

void HalLoadTaskRegister(uint16_t selector)
{
    sim::TheState().taskRegister = selector;
}

extern "C" void HalLeaveStartupContext(const char* resumeMessage)
{
    throw sim::StartupLeft{resumeMessage};
}

void HalReturnFromTask()
{
    sim::State& state = sim::TheState();
    if (!state.taskReturnHook)
        throw sim::TaskReturned{};
    state.taskReturnHook();
}

void HalRaiseYieldInterrupt()
{
    sim::State& state = sim::TheState();
    state.yieldCount++;
    if (state.yieldHook)
        state.yieldHook();
}

void HalSpinForever()
{
    throw sim::MachineStopped{};
}

void HalEnableInterruptsAndHalt()
{
    sim::State& state = sim::TheState();
    state.interruptsBeforeHalt = state.interruptsEnabled;
    state.interruptsEnabled = true;
    state.haltCount++;
}
