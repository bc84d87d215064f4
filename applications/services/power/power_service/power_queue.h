#pragma once
// Posting into the queues the power thread serves, from any thread including the power thread.

#include <stdint.h>

#include <kova/core/message_queue.h>
#include <kova/core/thread.h>

// Any thread. Puts `msg` into `queue`, which the thread `owner` alone empties. Other threads wait
// for room (a failed put: "kova_check failed"). The owner never waits, since it would wait on
// itself for ever: a message it finds no room for is dropped, counted in *dropped and logged.
void power_queue_post(
    KovaMessageQueue* queue, const void* msg, KovaThreadId owner, uint32_t* dropped);
