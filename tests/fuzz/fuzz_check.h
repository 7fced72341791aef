// How a fuzz target reports a result the code must never give: one line
// naming the target and the check, then an abort, so that libFuzzer keeps
// the input that did it.
#pragma once

#include <cstdio>
#include <cstdlib>

// Each target names itself once (its file defines this).
extern const char FUZZ_TARGET[];

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", FUZZ_TARGET, what);
    std::abort();
}

inline void Check(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}
