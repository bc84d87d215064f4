// Posts into the power thread's own queues.
#include "power_queue.h"

#include <kova/core/check.h>
#include <kova/core/log.h>

#define TAG "Power"

void power_queue_post(
    KovaMessageQueue* queue, const void* msg, KovaThreadId owner, uint32_t* dropped) {
    if (kova_thread_get_current_id() != owner) {
        kova_check(kova_message_queue_put(queue, msg, KovaWaitForever) == KovaStatusOk);
        return;
    }
    if (kova_message_queue_put(queue, msg, 0) == KovaStatusOk)
        return;
    (*dropped)++;
    KOVA_LOG_W(TAG, "Queue full: message dropped (%lu so far)", (unsigned long)*dropped);
}
