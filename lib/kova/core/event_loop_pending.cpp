// The pending queue: callbacks the owner thread defers to the loop's next iteration.
#include "event_loop_internal.h"

#include <kova/core/check.h>

#include <stdlib.h>

void kova_event_loop_pend_callback(
    KovaEventLoop* loop, KovaEventLoopPendingCallback callback, void* context) {
    kova_event_loop_check_owner(loop);
    kova_check(callback);

    KovaEventLoopPendingQueueItem* entry =
        (KovaEventLoopPendingQueueItem*)malloc(sizeof(KovaEventLoopPendingQueueItem));
    entry->callback = callback;
    entry->context = context;

    KovaEventLoopPendingQueue* queue = &loop->pending_queue;
    if (queue->tail) {
        queue->tail->next = entry;
    } else {
        queue->head = entry;
    }
    queue->tail = entry;
    kova_event_loop_notify(loop, KovaEventLoopFlagPending);
}

static void kova_event_loop_pending_pop(KovaEventLoopPendingQueue* queue) {
    KovaEventLoopPendingQueueItem* entry = queue->head;
    queue->head = entry->next;
    if (!queue->head)
        queue->tail = NULL;
    free(entry);
}

void kova_event_loop_pending_run(KovaEventLoop* loop) {
    KovaEventLoopPendingQueue* queue = &loop->pending_queue;
    // Entries a callback queues wait for the next iteration (their own Pending bit), so a
    // callback that queues itself cannot hold the loop here.
    KovaEventLoopPendingQueueItem* last = queue->tail;
    while (queue->head) {
        KovaEventLoopPendingQueueItem* entry = queue->head;
        bool was_last = entry == last;
        entry->callback(entry->context);
        kova_event_loop_pending_pop(queue);
        if (was_last)
            break;
    }
}

void kova_event_loop_pending_discard(KovaEventLoop* loop) {
    while (loop->pending_queue.head)
        kova_event_loop_pending_pop(&loop->pending_queue);
}
