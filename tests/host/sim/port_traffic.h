// Port traffic as the device models' tests write it down: reads and writes
// in order, put together from pieces. The floppy and VGA tests compare a
// driver's whole traffic with such a list, so both build it the same way.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "tests/host/sim/sim_machine.h"

namespace sim {

using Traffic = std::vector<PortAccess>;

inline PortAccess W(uint16_t port, uint8_t value) { return {port, value, true}; }
inline PortAccess R(uint16_t port, uint8_t value) { return {port, value, false}; }

inline Traffic Concat(std::initializer_list<Traffic> parts)
{
    Traffic all;
    for (const Traffic& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Traffic operator+(const Traffic& a, const Traffic& b) { return Concat({a, b}); }

} // namespace sim
