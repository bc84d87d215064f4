// Subscribing and unsubscribing objects: the loop's map by object address and the objects'
// links. The map belongs to the owner thread; links and the waiting list are shared with
// producers, so they change only inside critical sections.
#include "event_loop_internal.h"

#include <kova/core/check.h>
#include <kova/core/critical.h>

static KovaEventLoopEvent kova_event_loop_direction(KovaEventLoopEvent event) {
    return (KovaEventLoopEvent)(event & KovaEventLoopEventMask);
}

// The link field of a direction; any direction but In or Out is "Fatal Error".
static KovaEventLoopItem**
kova_event_loop_link_field(KovaEventLoopLink* link, KovaEventLoopEvent direction) {
    kova_assert(link);
    if (direction == KovaEventLoopEventIn)
        return &link->item_in;
    if (direction == KovaEventLoopEventOut)
        return &link->item_out;
    kova_crash(NULL);
}

static KovaEventLoopItem* kova_event_loop_find_item(KovaEventLoop* loop, const void* object) {
    KovaEventLoopTreeNode* node = kova_event_loop_tree_find(loop->tree, object);
    return node ? KOVA_EVENT_LOOP_LIST_ENTRY(node, KovaEventLoopItem, node) : NULL;
}

void kova_event_loop_object_subscribe(
    KovaEventLoop* loop,
    void* object,
    const KovaEventLoopContract* contract,
    KovaEventLoopEvent event,
    KovaEventLoopEventCallback callback,
    void* context) {
    kova_event_loop_check_owner(loop);
    kova_check(object);
    kova_check(callback);
    kova_assert(contract);
    kova_check(kova_event_loop_find_item(loop, object) == NULL);

    KovaEventLoopEvent direction = kova_event_loop_direction(event);
    KovaEventLoopItem* item = kova_event_loop_item_alloc(loop, object, event, contract);
    kova_event_loop_item_set_callback(item, callback, context);

    KOVA_CRITICAL_ENTER();
    KovaEventLoopItem** field = kova_event_loop_link_field(contract->get_link(object), direction);
    kova_check(*field == NULL);
    *field = item;
    kova_check(kova_event_loop_tree_insert(&loop->tree, &item->node, object));
    // Nothing will signal what is already there: a level subscription is served now.
    if (!(event & KovaEventLoopEventFlagEdge) && contract->get_level(object, direction)) {
        kova_event_loop_item_notify_locked(item);
    }
    KOVA_CRITICAL_EXIT();
}

void kova_event_loop_unsubscribe(KovaEventLoop* loop, void* object) {
    kova_event_loop_check_owner(loop);
    kova_check(object);

    KOVA_CRITICAL_ENTER();
    KovaEventLoopTreeNode* node = kova_event_loop_tree_remove(&loop->tree, object);
    kova_check(node);
    KovaEventLoopItem* item = KOVA_EVENT_LOOP_LIST_ENTRY(node, KovaEventLoopItem, node);
    kova_check(item->owner == loop);

    KovaEventLoopItem** field = kova_event_loop_link_field(
        item->contract->get_link(item->object), kova_event_loop_direction(item->event));
    kova_check(*field == item);
    *field = NULL;

    if (kova_event_loop_list_is_linked(&item->waiting)) {
        kova_event_loop_list_remove(&item->waiting);
    }
    bool running = item == loop->current_item;
    if (running)
        item->owner = NULL;
    KOVA_CRITICAL_EXIT();

    // Its callback is on the stack: the loop frees it when the callback returns.
    if (!running)
        kova_event_loop_item_free(item);
}

void kova_event_loop_subscribe_message_queue(
    KovaEventLoop* loop,
    KovaMessageQueue* queue,
    KovaEventLoopEvent event,
    KovaEventLoopEventCallback callback,
    void* context) {
    kova_event_loop_object_subscribe(
        loop, queue, &kova_message_queue_event_loop_contract, event, callback, context);
}

void kova_event_loop_subscribe_semaphore(
    KovaEventLoop* loop,
    KovaSemaphore* semaphore,
    KovaEventLoopEvent event,
    KovaEventLoopEventCallback callback,
    void* context) {
    kova_event_loop_object_subscribe(
        loop, semaphore, &kova_semaphore_event_loop_contract, event, callback, context);
}

void kova_event_loop_subscribe_stream_buffer(
    KovaEventLoop* loop,
    KovaStreamBuffer* stream_buffer,
    KovaEventLoopEvent event,
    KovaEventLoopEventCallback callback,
    void* context) {
    kova_event_loop_object_subscribe(
        loop, stream_buffer, &kova_stream_buffer_event_loop_contract, event, callback, context);
}
