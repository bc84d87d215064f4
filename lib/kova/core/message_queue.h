#pragma once
// Message queues: fixed-size messages copied in and out by value, first in first out.
// Interrupt handlers (and threads with all interrupts masked) may put and get without waiting.
// Queues live until reset.

#include <kova/core/base.h>
#include <kova/core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaMessageQueue KovaMessageQueue;

// Thread context, interrupts not masked. msg_count and msg_size must be non-zero.
// Misuse: "kova_check failed".
KovaMessageQueue* kova_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);

// Copies one message to the back, waiting up to `timeout` ticks for room (threads only; from an
// interrupt handler or masked the timeout must be 0). KovaStatusErrorParameter for a NULL
// message or a non-zero timeout in interrupt context; full: KovaStatusErrorTimeout after a
// non-zero timeout, else KovaStatusErrorResource. Success notifies a loop waiting for In.
KovaStatus kova_message_queue_put(KovaMessageQueue* queue, const void* msg_ptr, uint32_t timeout);
// Takes the oldest message, with the same waiting rules and results as put. Success notifies a
// loop waiting for Out.
KovaStatus kova_message_queue_get(KovaMessageQueue* queue, void* msg_ptr, uint32_t timeout);
// Any context.
uint32_t kova_message_queue_get_count(KovaMessageQueue* queue);
// Any context.
uint32_t kova_message_queue_get_space(KovaMessageQueue* queue);

#ifdef __cplusplus
}
#endif
