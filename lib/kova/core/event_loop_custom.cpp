// Custom events: bits OR-ed in from any context and delivered together to one callback.
#include "event_loop_internal.h"

#include <kova/core/check.h>
#include <kova/core/critical.h>

void kova_event_loop_set_custom_event(KovaEventLoop* loop, uint32_t events) {
    kova_check(loop);
    KOVA_CRITICAL_ENTER();
    loop->custom.events |= events;
    kova_event_loop_notify(loop, KovaEventLoopFlagCustom);
    KOVA_CRITICAL_EXIT();
}

void kova_event_loop_set_custom_event_callback(
    KovaEventLoop* loop, KovaEventLoopCustomEventCallback callback, void* context) {
    kova_event_loop_check_owner(loop);
    kova_check(callback);

    KOVA_CRITICAL_ENTER();
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Events that arrived while nobody listened stayed accumulated; deliver them now.
    if (loop->custom.events)
        kova_event_loop_notify(loop, KovaEventLoopFlagCustom);
    KOVA_CRITICAL_EXIT();
}

bool kova_event_loop_custom_is_due(KovaEventLoop* loop) {
    return loop->custom.callback && loop->custom.events;
}

void kova_event_loop_custom_deliver(KovaEventLoop* loop) {
    if (!loop->custom.callback)
        return;

    KOVA_CRITICAL_ENTER();
    uint32_t events = loop->custom.events;
    loop->custom.events = 0;
    KOVA_CRITICAL_EXIT();

    // Outside the section: bits set from now on arrive with the next delivery.
    loop->custom.callback(events, loop->custom.context);
}
