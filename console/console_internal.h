// The console's own state: the cursor words and the work-copy flag, for
// the console's sources, formatted output and the tests.
#pragma once

#include "console/console.h"

// The cursor words: where the next print call starts.
extern uint16_t KrnpCursorColumn;
extern uint16_t KrnpCursorRow;
// 1 while a print call writes into the work copy of the screen.
extern uint8_t KrnpWorkCopyInUse;
