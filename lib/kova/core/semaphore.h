#pragma once
// Counting and binary semaphores. Interrupt handlers may acquire without waiting and release.
// Semaphores live until reset.

#include <kova/core/base.h>
#include <kova/core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaSemaphore KovaSemaphore;

// Thread context. max_count 1 makes a binary semaphore (available when initial_count is 1),
// larger values a counting one. max_count 0 or initial_count > max_count: "kova_check failed".
KovaSemaphore* kova_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
// Takes one unit, waiting up to `timeout` ticks (threads only; in an interrupt handler a non-zero
// timeout gives KovaStatusErrorParameter). None: KovaStatusErrorTimeout after a non-zero
// timeout, else KovaStatusErrorResource. Success notifies a loop waiting for Out.
KovaStatus kova_semaphore_acquire(KovaSemaphore* semaphore, uint32_t timeout);
// Any context. Gives one unit; KovaStatusErrorResource when already at max_count. Success
// notifies a loop waiting for In.
KovaStatus kova_semaphore_release(KovaSemaphore* semaphore);
// Any context.
uint32_t kova_semaphore_get_count(KovaSemaphore* semaphore);
// Any context. max_count minus the count.
uint32_t kova_semaphore_get_space(KovaSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
