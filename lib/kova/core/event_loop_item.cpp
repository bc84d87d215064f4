// Subscription items: their waiting list, and serving one of them (level, edge and once rules).
#include "event_loop_internal.h"

#include <kova/core/check.h>
#include <kova/core/critical.h>

#include <stdlib.h>

KovaEventLoopItem* kova_event_loop_item_alloc(
    KovaEventLoop* owner,
    void* object,
    KovaEventLoopEvent event,
    const KovaEventLoopContract* contract) {
    KovaEventLoopItem* item = (KovaEventLoopItem*)malloc(sizeof(KovaEventLoopItem));
    item->owner = owner;
    item->event = event;
    item->object = object;
    item->contract = contract;
    return item;
}

void kova_event_loop_item_set_callback(
    KovaEventLoopItem* item, KovaEventLoopEventCallback callback, void* context) {
    kova_assert(item->callback == NULL);
    item->callback = callback;
    item->callback_context = context;
}

void kova_event_loop_item_free(KovaEventLoopItem* item) {
    kova_assert(!kova_event_loop_list_is_linked(&item->waiting));
    free(item);
}

void kova_event_loop_item_notify_locked(KovaEventLoopItem* item) {
    kova_assert(item->owner);
    // A burst of signals leaves one entry: the level rule serves whatever accumulated.
    if (!kova_event_loop_list_is_linked(&item->waiting)) {
        kova_event_loop_list_push_back(&item->owner->waiting_list, &item->waiting);
    }
    // Set before the section ends, so the loop cannot free itself between the two.
    kova_event_loop_notify(item->owner, KovaEventLoopFlagEvent);
}

void kova_event_loop_item_notify(KovaEventLoopItem* item) {
    KOVA_CRITICAL_ENTER();
    kova_event_loop_item_notify_locked(item);
    KOVA_CRITICAL_EXIT();
}

static KovaEventLoopItem* kova_event_loop_waiting_take(KovaEventLoop* loop) {
    KovaEventLoopItem* item = NULL;
    KOVA_CRITICAL_ENTER();
    KovaEventLoopListNode* node = kova_event_loop_list_front(&loop->waiting_list);
    if (node) {
        kova_event_loop_list_remove(node);
        item = KOVA_EVENT_LOOP_LIST_ENTRY(node, KovaEventLoopItem, waiting);
    }
    KOVA_CRITICAL_EXIT();
    return item;
}

static bool kova_event_loop_item_level(const KovaEventLoopItem* item) {
    return item->contract->get_level(
        item->object, (KovaEventLoopEvent)(item->event & KovaEventLoopEventMask));
}

static KovaEventLoopProcessStatus
kova_event_loop_item_process(KovaEventLoop* loop, KovaEventLoopItem* item) {
    loop->current_item = item;
    if (item->event & KovaEventLoopEventFlagOnce)
        kova_event_loop_unsubscribe(loop, item->object);

    KovaEventLoopProcessStatus status = KovaEventLoopProcessStatusComplete;
    if (item->event & KovaEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if (kova_event_loop_item_level(item)) {
        item->callback(item->object, item->callback_context);
        // An item unsubscribed by its callback is not asked again: its object may be gone.
        if (item->owner && kova_event_loop_item_level(item)) {
            status = KovaEventLoopProcessStatusIncomplete;
        }
    }

    loop->current_item = NULL;
    if (!item->owner)
        status = KovaEventLoopProcessStatusFreeLater;
    return status;
}

void kova_event_loop_serve_waiting(KovaEventLoop* loop) {
    KovaEventLoopItem* item = kova_event_loop_waiting_take(loop);
    if (!item)
        return;

    switch (kova_event_loop_item_process(loop, item)) {
    case KovaEventLoopProcessStatusComplete:
        break;
    case KovaEventLoopProcessStatusIncomplete:
        kova_event_loop_item_notify(item);
        break;
    case KovaEventLoopProcessStatusFreeLater:
        kova_event_loop_item_free(item);
        break;
    default:
        kova_crash(NULL);
    }

    // One item per wake: the others get the next wake, after this iteration's timer or tick.
    KOVA_CRITICAL_ENTER();
    if (!kova_event_loop_list_is_empty(&loop->waiting_list)) {
        kova_event_loop_notify(loop, KovaEventLoopFlagEvent);
    }
    KOVA_CRITICAL_EXIT();
}
