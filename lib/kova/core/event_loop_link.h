#pragma once
// The link every waitable object embeds for the event loop: which loop item, if any, wants to
// hear when the object gains something to take (In) or room to give (Out); and the contract
// through which a loop finds an object's link and reads its level.

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaEventLoopEventIn = 0x00000001u,  // the object has something to take
    KovaEventLoopEventOut = 0x00000002u, // the object has room to give
    KovaEventLoopEventMask = 0x00000003u,
    KovaEventLoopEventFlagEdge = 0x00000004u, // call once per signal, whatever the level
    KovaEventLoopEventFlagOnce = 0x00000008u, // unsubscribe when first served
    KovaEventLoopEventFlagMask = 0xFFFFFFFCu,
    KovaEventLoopEventReserved = 0xFFFFFFFFu,
} KovaEventLoopEvent;

typedef struct KovaEventLoopItem KovaEventLoopItem;

// Filled and emptied only by the event loop, inside critical sections.
typedef struct {
    KovaEventLoopItem* item_in;
    KovaEventLoopItem* item_out;
} KovaEventLoopLink;

// One constant per kind of object that a loop can subscribe; the object's own unit defines it.
typedef struct {
    // The link embedded in the object. A NULL object: "kova_assert failed".
    KovaEventLoopLink* (*get_link)(void* object);
    // True while the object is ready for the direction (In: something to take, Out: room to
    // give). Any context. A NULL object: "kova_assert failed"; a direction other than In or
    // Out: "Fatal Error".
    bool (*get_level)(void* object, KovaEventLoopEvent event);
} KovaEventLoopContract;

extern const KovaEventLoopContract kova_message_queue_event_loop_contract;
extern const KovaEventLoopContract kova_semaphore_event_loop_contract;
extern const KovaEventLoopContract kova_stream_buffer_event_loop_contract;

// Any context, allocation-free: one critical section and one task notification. Called by an
// object after a change; queues the item subscribed to `event` (In or Out) on its loop's waiting
// list, unless it is already there, and wakes the loop. Nothing happens when nobody subscribed
// that direction. A NULL link: "kova_assert failed"; any other direction: "Fatal Error".
void kova_event_loop_link_notify(KovaEventLoopLink* link, KovaEventLoopEvent event);

#ifdef __cplusplus
}
#endif
