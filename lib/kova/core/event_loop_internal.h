#pragma once
// The event loop's records and the functions its units share. Only event_loop*.cpp include this.

#include <kova/core/event_loop.h>
#include <kova/core/event_loop_tick.h>
#include <kova/core/event_loop_timer.h>

#include "event_loop_list.h"
#include "event_loop_tree.h"

// The loop's notification slot on its thread (slot 1 holds the thread flags).
#define KOVA_EVENT_LOOP_NOTIFY_SLOT 2u

typedef enum {
    KovaEventLoopFlagEvent = (1u << 0), // the waiting list is not empty
    KovaEventLoopFlagStop = (1u << 1),
    KovaEventLoopFlagTimer = (1u << 2), // timer requests queued
    KovaEventLoopFlagPending = (1u << 3),
    KovaEventLoopFlagCustom = (1u << 4),
    KovaEventLoopFlagAll = 0x1Fu,
} KovaEventLoopFlag;

typedef enum {
    KovaEventLoopStateStopped = 0,
    KovaEventLoopStateRunning = 1,
} KovaEventLoopState;

typedef enum {
    KovaEventLoopProcessStatusComplete = 0,
    KovaEventLoopProcessStatusIncomplete = 1, // still ready: queue it again behind the others
    KovaEventLoopProcessStatusFreeLater = 2,  // unsubscribed during its callback
} KovaEventLoopProcessStatus;

struct KovaEventLoopItem {
    // NULL once unsubscribed while its callback runs; the loop frees it when the callback returns.
    KovaEventLoop* owner;
    KovaEventLoopEvent event;
    void* object;
    const KovaEventLoopContract* contract;
    KovaEventLoopEventCallback callback;
    void* callback_context;
    // On the owner's waiting list exactly while linked; touched only in critical sections.
    KovaEventLoopListNode waiting;
    KovaEventLoopTreeNode node;
};

typedef struct KovaEventLoopPendingQueueItem {
    KovaEventLoopPendingCallback callback;
    void* context;
    struct KovaEventLoopPendingQueueItem* next;
} KovaEventLoopPendingQueueItem;

typedef struct {
    KovaEventLoopPendingQueueItem* head;
    KovaEventLoopPendingQueueItem* tail;
} KovaEventLoopPendingQueue;

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    KovaEventLoopTickCallback callback;
    void* callback_context;
} KovaEventLoopTick;

typedef struct {
    // Shared with producers and interrupt handlers: touched only in critical sections.
    uint32_t events;
    KovaEventLoopCustomEventCallback callback;
    void* context;
} KovaEventLoopCustom;

struct KovaEventLoop {
    KovaThreadId thread_id;
    KovaEventLoopState state;
    KovaEventLoopItem* current_item;
    KovaEventLoopTreeNode* tree;
    KovaEventLoopListNode waiting_list;
    KovaEventLoopListNode timer_list;
    KovaEventLoopListNode timer_queue;
    KovaEventLoopPendingQueue pending_queue;
    KovaEventLoopTick tick;
    KovaEventLoopCustom custom;
};

// Ticks left of a period that began at `start`, 0 once it is over. Unsigned differences keep it
// right across the wrap of the tick counter.
static inline uint32_t
kova_event_loop_time_remaining(uint32_t start, uint32_t interval, uint32_t now) {
    uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0;
}

// Owner checks: a NULL loop or a caller other than the owner thread is "kova_check failed".
void kova_event_loop_check_owner(const KovaEventLoop* loop);

// Any context. Sets loop flags on the owner thread's slot with the kernel form that suits the
// caller; from an interrupt handler a task switch is requested when a more urgent thread woke.
// May be called inside a critical section.
void kova_event_loop_notify(KovaEventLoop* loop, uint32_t flags);

// Items (event_loop_item.cpp).
KovaEventLoopItem* kova_event_loop_item_alloc(
    KovaEventLoop* owner,
    void* object,
    KovaEventLoopEvent event,
    const KovaEventLoopContract* contract);
void kova_event_loop_item_set_callback(
    KovaEventLoopItem* item, KovaEventLoopEventCallback callback, void* context);
// Frees an item that is no longer waiting ("kova_assert failed" otherwise).
void kova_event_loop_item_free(KovaEventLoopItem* item);
// Inside a critical section: appends the item to its owner's waiting list unless it is there,
// and sets the Event bit. An item without owner: "kova_assert failed".
void kova_event_loop_item_notify_locked(KovaEventLoopItem* item);
// Any context: the same in a critical section of its own.
void kova_event_loop_item_notify(KovaEventLoopItem* item);
// Owner thread, on the Event bit: serves the first waiting item.
void kova_event_loop_serve_waiting(KovaEventLoop* loop);

// Custom events (event_loop_custom.cpp), on the Custom bit.
void kova_event_loop_custom_deliver(KovaEventLoop* loop);
bool kova_event_loop_custom_is_due(KovaEventLoop* loop);

// Pending queue (event_loop_pending.cpp): runs what was queued before the call, on the Pending
// bit; discard frees every entry without running it.
void kova_event_loop_pending_run(KovaEventLoop* loop);
void kova_event_loop_pending_discard(KovaEventLoop* loop);

// Timers (event_loop_timer.cpp), owner thread.
void kova_event_loop_timer_apply_requests(KovaEventLoop* loop);
// Fires the first timer when it has expired; false when none fired.
bool kova_event_loop_timer_fire_one(KovaEventLoop* loop);
uint32_t kova_event_loop_timer_wait_time(KovaEventLoop* loop);

// Tick (event_loop_tick.cpp), owner thread.
void kova_event_loop_tick_start(KovaEventLoop* loop);
void kova_event_loop_tick_check(KovaEventLoop* loop);
uint32_t kova_event_loop_tick_wait_time(const KovaEventLoop* loop);
