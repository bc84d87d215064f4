// Publish/subscribe: a singly linked list of subscriptions, newest at the head, guarded by a
// normal mutex that is held across the callbacks.
#include <kova/core/pubsub.h>

#include <kova/core/check.h>
#include <kova/core/mutex.h>

#include <stdlib.h>

// The list node is the subscription; its address is the handle.
struct KovaPubSubSubscription {
    KovaPubSubCallback callback;
    void* callback_context;
    KovaPubSubSubscription* next;
};

struct KovaPubSub {
    KovaPubSubSubscription* items;
    KovaMutex* mutex;
};

static void kova_pubsub_lock(KovaPubSub* pubsub) {
    kova_check(kova_mutex_acquire(pubsub->mutex, KovaWaitForever) == KovaStatusOk);
}

static void kova_pubsub_unlock(KovaPubSub* pubsub) {
    kova_check(kova_mutex_release(pubsub->mutex) == KovaStatusOk);
}

KovaPubSub* kova_pubsub_alloc(void) {
    KovaPubSub* pubsub = (KovaPubSub*)malloc(sizeof(KovaPubSub));
    pubsub->mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    return pubsub;
}

KovaPubSubSubscription*
kova_pubsub_subscribe(KovaPubSub* pubsub, KovaPubSubCallback callback, void* callback_context) {
    kova_check(pubsub);
    kova_check(callback);

    kova_pubsub_lock(pubsub);
    KovaPubSubSubscription* item = (KovaPubSubSubscription*)malloc(sizeof(KovaPubSubSubscription));
    item->callback = callback;
    item->callback_context = callback_context;
    item->next = pubsub->items;
    pubsub->items = item;
    kova_pubsub_unlock(pubsub);
    return item;
}

void kova_pubsub_unsubscribe(KovaPubSub* pubsub, KovaPubSubSubscription* subscription) {
    kova_assert(pubsub);
    kova_assert(subscription);

    kova_pubsub_lock(pubsub);
    KovaPubSubSubscription** link = &pubsub->items;
    while (*link && *link != subscription)
        link = &(*link)->next;
    KovaPubSubSubscription* found = *link;
    if (found)
        *link = found->next;
    kova_pubsub_unlock(pubsub);

    kova_check(found);
    free(found);
}

void kova_pubsub_publish(KovaPubSub* pubsub, void* message) {
    kova_check(pubsub);

    kova_pubsub_lock(pubsub);
    for (KovaPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    kova_pubsub_unlock(pubsub);
}
