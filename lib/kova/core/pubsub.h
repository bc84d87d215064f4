#pragma once
// Publish/subscribe: a synchronous broadcast point. Every message published is handed, in the
// publisher's thread, to each subscriber's callback, the newest subscriber first. Messages are
// opaque pointers that only have to live for the duration of the publish call. A pubsub lives
// for the life of the system.
//
// Thread context only (the pubsub's mutex refuses interrupt handlers). The mutex is held while
// callbacks run and is not recursive: a callback must not subscribe, unsubscribe or publish on
// the same pubsub (it would wait for itself for ever), and must be short.

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaPubSub KovaPubSub;
typedef struct KovaPubSubSubscription KovaPubSubSubscription;

typedef void (*KovaPubSubCallback)(const void* message, void* context);

// Thread context. An empty pubsub with its own mutex.
KovaPubSub* kova_pubsub_alloc(void);
// Thread context; waits while a publication runs. Returns the handle for unsubscribe. A NULL
// pubsub or callback: "kova_check failed".
KovaPubSubSubscription*
kova_pubsub_subscribe(KovaPubSub* pubsub, KovaPubSubCallback callback, void* callback_context);
// Thread context; waits while a publication runs, so the callback is never called once this
// returns. A NULL pubsub or handle: "kova_assert failed"; a handle not subscribed (for example
// unsubscribed twice): "kova_check failed".
void kova_pubsub_unsubscribe(KovaPubSub* pubsub, KovaPubSubSubscription* subscription);
// Thread context. Calls every subscriber with `message`; concurrent publishers take turns. A NULL
// pubsub: "kova_check failed".
void kova_pubsub_publish(KovaPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
