// The work count: it changes whenever something happens that a waiting
// thread may be polling for (a queue gains an entry, a thread's state is
// set, a tick, the floppy's interrupt). The idle thread halts only after a
// whole round of the threads in which it did not change: every thread has
// then looked at its condition since the last change.
#pragma once

#include <stdint.h>

// Only whether it changed matters: an increment lost to a race with an
// interrupt still leaves it changed.
inline volatile uint32_t KrnWorkCount;

inline void KrnNoteWork()
{
    KrnWorkCount = KrnWorkCount + 1;
}
