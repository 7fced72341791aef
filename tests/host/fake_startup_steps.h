// Start-up tables made of fake steps, standing in for the subsystems'
// start-up functions. Each fake records that it ran, may print the lines
// its own callees would print, and returns what the test asks.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fake {

struct StepBehaviour {
    uint32_t result = 1;
    std::string printsFirst; // what the step itself prints before returning
};

// By step name: "VgaInitializeDriver", "DyInitializeLibrary",
// "HalInitializeHal", "SysInitializeSyscall", "KbdInitializeDriver",
// "MshInitializeShell".
extern std::map<std::string, StepBehaviour> behaviour;
extern std::vector<std::string> calls;

void Reset();

} // namespace fake
