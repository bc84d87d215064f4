#pragma once
// Event loops: a single-threaded dispatcher bound to the thread that allocates it. The thread
// subscribes message queues, semaphores and stream buffers with callbacks, optionally sets a
// tick, timers (event_loop_tick.h, event_loop_timer.h) and a custom-event callback, then calls
// kova_event_loop_run, which returns only when the loop is stopped.
//
// Producers in other threads or interrupt handlers only touch the objects; the objects tell the
// loop through their link, and the loop calls the subscriber in its own thread. The loop sleeps in
// one wait on notification slot 2 of its thread, bounded by the next timer or tick, and never
// polls.
//
// Serving order, per wake: the notification bits (one waiting item served; queued timer
// requests applied; pending callbacks run; custom events delivered), then at most one expired
// timer, or the tick check when no timer fired. A ready object therefore takes its turn after
// the objects signalled before it.
//
// Owner-thread calls from another thread, NULL loops, objects or callbacks stop the system with
// "kova_check failed".

#include <kova/core/base.h>
#include <kova/core/event_loop_link.h>
#include <kova/core/message_queue.h>
#include <kova/core/semaphore.h>
#include <kova/core/stream_buffer.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaEventLoop KovaEventLoop;

// Called in the loop's thread with the subscribed object.
typedef void (*KovaEventLoopEventCallback)(void* object, void* context);
// Called in the loop's thread with every custom event bit set since the last delivery.
typedef void (*KovaEventLoopCustomEventCallback)(uint32_t events, void* context);
// Called in the loop's thread after the current callbacks, in the order queued.
typedef void (*KovaEventLoopPendingCallback)(void* context);

// Thread signals; a running loop stops on KovaSignalExit and ignores the others.
typedef enum {
    KovaSignalExit = 0,
    KovaSignalAboutToExit = 1,
    KovaSignalCustom = 100,
} KovaSignal;

// ---- Owner thread --------------------------------------------------------------------------

// Thread context. Binds a new, stopped loop to the calling thread and clears the thread's loop
// notification slot.
KovaEventLoop* kova_event_loop_alloc(void);
// Owner thread, loop stopped. Applies queued timer requests; every timer must have been freed,
// every object unsubscribed and no item may be waiting (else "kova_check failed"). Bits that
// were never served are logged at debug level.
void kova_event_loop_free(KovaEventLoop* loop);
// Owner thread, not from a callback of this loop. Serves the loop until a stop. Installs
// kova_event_loop_signal_callback on the thread while it runs, unless the thread has its own.
// May be called again after it returned; subscriptions, timers and the tick persist.
void kova_event_loop_run(KovaEventLoop* loop);

// Owner thread. Subscribes `object` for one direction (In or Out, any other: "Fatal Error"),
// optionally with KovaEventLoopEventFlagEdge (called once per signal instead of while the level
// holds) and KovaEventLoopEventFlagOnce (unsubscribed when first served). A level subscription
// of an object that is already ready is served on the next iteration. Allocates the item.
// The object already in this loop, or its direction taken by another loop: "kova_check failed".
void kova_event_loop_subscribe_message_queue(
    KovaEventLoop* loop,
    KovaMessageQueue* queue,
    KovaEventLoopEvent event,
    KovaEventLoopEventCallback callback,
    void* context);
void kova_event_loop_subscribe_semaphore(
    KovaEventLoop* loop,
    KovaSemaphore* semaphore,
    KovaEventLoopEvent event,
    KovaEventLoopEventCallback callback,
    void* context);
void kova_event_loop_subscribe_stream_buffer(
    KovaEventLoop* loop,
    KovaStreamBuffer* stream_buffer,
    KovaEventLoopEvent event,
    KovaEventLoopEventCallback callback,
    void* context);
// As above for any object kind with a contract. A NULL contract: "kova_assert failed".
void kova_event_loop_object_subscribe(
    KovaEventLoop* loop,
    void* object,
    const KovaEventLoopContract* contract,
    KovaEventLoopEvent event,
    KovaEventLoopEventCallback callback,
    void* context);
// Owner thread, also from the object's own callback (its item is then freed after the callback
// returns). An object not subscribed to this loop: "kova_check failed".
void kova_event_loop_unsubscribe(KovaEventLoop* loop, void* object);

// Owner thread. A NULL callback: "kova_check failed". Events already accumulated are delivered
// on the next iteration.
void kova_event_loop_set_custom_event_callback(
    KovaEventLoop* loop, KovaEventLoopCustomEventCallback callback, void* context);

// Owner thread. Queues `callback` to run on the next iteration, after the waiting item served in
// it and the timer requests; allocates one queue entry. A NULL callback: "kova_check failed".
void kova_event_loop_pend_callback(
    KovaEventLoop* loop, KovaEventLoopPendingCallback callback, void* context);

// ---- Any context (threads and interrupt handlers), allocation-free ---------------------------

// Ends the current run at its next wake, or the next run at its first wait.
void kova_event_loop_stop(KovaEventLoop* loop);
// ORs `events` into the pending custom set and wakes the loop; bits set several times before
// delivery arrive once.
void kova_event_loop_set_custom_event(KovaEventLoop* loop, uint32_t events);

// The thread signal hook a running loop installs, with the loop as context: stops the loop on
// KovaSignalExit and returns true; returns false for every other signal.
bool kova_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

#ifdef __cplusplus
}
#endif
