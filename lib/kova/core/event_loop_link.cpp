// The producer side of the event loop: an object changed, so the item subscribed to that
// direction is queued on its loop and the loop is woken. Runs in the producer's context, which
// may be an interrupt handler: one critical section, one task notification, no allocation.
#include <kova/core/event_loop_link.h>

#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "event_loop_internal.h"

void kova_event_loop_link_notify(KovaEventLoopLink* link, KovaEventLoopEvent event) {
    kova_assert(link);

    KOVA_CRITICAL_ENTER();
    KovaEventLoopItem* item = NULL;
    if (event == KovaEventLoopEventIn) {
        item = link->item_in;
    } else if (event == KovaEventLoopEventOut) {
        item = link->item_out;
    } else {
        kova_crash(NULL);
    }
    // Read and queued in the same section as the loop's unsubscribe clears the link, so the item
    // cannot be freed in between.
    if (item)
        kova_event_loop_item_notify_locked(item);
    KOVA_CRITICAL_EXIT();
}
