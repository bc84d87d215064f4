// Kernel timer wrapper: the kernel timer carries the wrapper as its identity, so the timer
// service can find the callback.
#include <kova/core/timer.h>

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <rtos.h>
#include <stdlib.h>

struct KovaTimer {
    RtosStaticTimer container;
    KovaTimerCallback cb_func;
    void* cb_context;
};

static RtosTimer* kova_timer_handle(KovaTimer* timer) {
    kova_check(timer);
    return (RtosTimer*)&timer->container;
}

// Runs on the timer service thread.
static void kova_timer_callback(RtosTimer* handle) {
    KovaTimer* timer = (KovaTimer*)rtos_timer_get_id(handle);
    kova_check(timer);
    timer->cb_func(timer->cb_context);
}

KovaTimer* kova_timer_alloc(KovaTimerCallback callback, KovaTimerType type, void* context) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(callback);
    kova_check(type == KovaTimerTypeOnce || type == KovaTimerTypePeriodic);

    KovaTimer* timer = (KovaTimer*)malloc(sizeof(KovaTimer));
    // The period is replaced at every start.
    RtosTimer* handle = rtos_timer_create_static(
        NULL,
        KovaWaitForever,
        type == KovaTimerTypePeriodic,
        timer,
        kova_timer_callback,
        &timer->container);
    kova_check(handle == (RtosTimer*)&timer->container);
    timer->cb_func = callback;
    timer->cb_context = context;
    return timer;
}

KovaStatus kova_timer_start(KovaTimer* timer, uint32_t ticks) {
    kova_check(!kova_kernel_is_irq_or_masked());
    RtosTimer* handle = kova_timer_handle(timer);
    kova_check(ticks != KovaWaitForever);

    if (!rtos_timer_change_period(handle, ticks, KovaWaitForever))
        return KovaStatusErrorResource;
    return KovaStatusOk;
}

KovaStatus kova_timer_stop(KovaTimer* timer) {
    kova_check(!kova_kernel_is_irq_or_masked());
    RtosTimer* handle = kova_timer_handle(timer);

    kova_check(rtos_timer_stop(handle, KovaWaitForever));
    return KovaStatusOk;
}
