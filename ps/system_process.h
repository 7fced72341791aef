// The system process: the start-up context's TSS, the timer and yield
// tasks, the idle thread and the two reapers that give ended threads and
// processes back to the pool.
#pragma once

#include <stdint.h>

#include "boot/queue.h"
#include "ps/process.h"

constexpr uint8_t PS_REAPER_QUEUE_SLOTS = 30;

using ReaperQueue = KrnBoundedQueue<void*, PS_REAPER_QUEUE_SLOTS>;
static_assert(sizeof(ReaperQueue) == 123, "three index bytes and 30 unaligned pointers");

extern ReaperQueue processReaperQueue;
extern ReaperQueue threadReaperQueue;

uint32_t PskInitializeProcessManager();
uint32_t PspCreateSystemProcess();
uint32_t PskDeleteThread(PsThread* thread);
uint32_t PspEnqueue(ReaperQueue* queue, void* record);
uint32_t PspDequeue(ReaperQueue* queue, void** record);
// (C names, for the debugger: the bodies of the two reaper threads.)
extern "C" uint32_t PspProcessReaper(uint32_t argument);
extern "C" uint32_t PspThreadReaper(uint32_t argument);
