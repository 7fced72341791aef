// The bounded queue: a fixed array of slots behind an 8-bit count, read
// index and write index. Appending to a full queue loses the element;
// taking from an empty one fails. Both run in a critical section, so any
// thread (and an interrupt routine) may use a queue.
#pragma once

#include <stdint.h>

#include "boot/machine.h"
#include "boot/work.h"

template <typename T, uint8_t Capacity>
struct KrnBoundedQueue {
    uint8_t count;
    uint8_t readIndex;
    uint8_t writeIndex;
    T items[Capacity];
} __attribute__((packed));

template <typename T, uint8_t Capacity>
uint32_t KrnQueueAppend(KrnBoundedQueue<T, Capacity>& queue, const T& item)
{
    HalCriticalSection guard;
    if (queue.count >= Capacity)
        return 0;
    queue.count++;
    queue.items[queue.writeIndex] = item;
    if (++queue.writeIndex >= Capacity)
        queue.writeIndex = 0;
    KrnNoteWork();
    return 1;
}

template <typename T, uint8_t Capacity>
[[nodiscard]] uint32_t KrnQueueTake(KrnBoundedQueue<T, Capacity>& queue, T* item)
{
    HalCriticalSection guard;
    if (queue.count == 0)
        return 0;
    queue.count--;
    *item = queue.items[queue.readIndex];
    if (++queue.readIndex >= Capacity)
        queue.readIndex = 0;
    return 1;
}

template <typename T, uint8_t Capacity>
void KrnQueueClear(KrnBoundedQueue<T, Capacity>& queue)
{
    HalCriticalSection guard;
    queue.count = 0;
    queue.readIndex = 0;
    queue.writeIndex = 0;
}
