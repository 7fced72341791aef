// The system process's own records: the reapers' queues and the routines
// that build the process and serve the queues, for the task manager's
// sources and the tests.
#pragma once

#include "boot/queue.h"
#include "ps/system_process.h"

constexpr uint8_t PS_REAPER_QUEUE_SLOTS = 30;

using ReaperQueue = KrnBoundedQueue<void*, PS_REAPER_QUEUE_SLOTS>;
static_assert(sizeof(ReaperQueue) == 123, "three index bytes and 30 unaligned pointers");

extern ReaperQueue processReaperQueue;
extern ReaperQueue threadReaperQueue;

uint32_t PspCreateSystemProcess();

uint32_t PspEnqueue(ReaperQueue* queue, void* record);
[[nodiscard]] uint32_t PspDequeue(ReaperQueue* queue, void** record);
// (C names, for the debugger: the bodies of the two reaper threads.)
extern "C" uint32_t PspProcessReaper(uint32_t argument);
extern "C" uint32_t PspThreadReaper(uint32_t argument);
