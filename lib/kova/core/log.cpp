// Log state: level, mutex and output handlers.
#include <kova/core/log.h>

#include "log_lock.h"

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <rtos.h>

typedef struct {
    KovaLogLevel log_level;
    RtosQueue* mutex; // NULL until kova_log_init
    RtosStaticQueue mutex_storage;
    KovaLogHandler handlers[KOVA_LOG_HANDLER_CAPACITY];
    size_t handler_count;
} KovaLogParams;

static constinit KovaLogParams kova_log = {};

void kova_log_init(void) {
    kova_log.log_level = KovaLogLevelInfo;
    kova_log.mutex = rtos_mutex_create_recursive_static(&kova_log.mutex_storage);
    kova_check(kova_log.mutex);
    kova_log.handler_count = 0;
}

void kova_log_set_level(KovaLogLevel level) {
    kova_check(level <= KovaLogLevelTrace);
    kova_log.log_level = level == KovaLogLevelDefault ? KovaLogLevelInfo : level;
}

KovaLogLevel kova_log_get_level(void) {
    return kova_log.log_level;
}

bool kova_log_lock(void) {
    if (!kova_log.mutex)
        return false;
    RtosTick timeout = kova_kernel_is_running() ? RTOS_WAIT_FOREVER : 0;
    return rtos_mutex_take_recursive(kova_log.mutex, timeout);
}

void kova_log_unlock(void) {
    rtos_mutex_give_recursive(kova_log.mutex);
}

static bool kova_log_handler_equal(KovaLogHandler a, KovaLogHandler b) {
    return a.callback == b.callback && a.context == b.context;
}

bool kova_log_add_handler(KovaLogHandler handler) {
    kova_check(handler.callback);
    kova_check(kova_log_lock());
    bool duplicate = false;
    for (size_t i = 0; i < kova_log.handler_count; i++) {
        if (kova_log_handler_equal(kova_log.handlers[i], handler))
            duplicate = true;
    }
    bool full = !duplicate && kova_log.handler_count == KOVA_LOG_HANDLER_CAPACITY;
    if (!duplicate && !full)
        kova_log.handlers[kova_log.handler_count++] = handler;
    kova_log_unlock();
    // Crash only after the mutex is free again, or the report could not be printed.
    kova_check(!full);
    return !duplicate;
}

bool kova_log_remove_handler(KovaLogHandler handler) {
    kova_check(kova_log_lock());
    size_t kept = 0;
    for (size_t i = 0; i < kova_log.handler_count; i++) {
        if (!kova_log_handler_equal(kova_log.handlers[i], handler))
            kova_log.handlers[kept++] = kova_log.handlers[i];
    }
    bool removed = kept != kova_log.handler_count;
    kova_log.handler_count = kept;
    kova_log_unlock();
    return removed;
}

static void kova_log_call_handlers(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < kova_log.handler_count; i++)
        kova_log.handlers[i].callback(data, size, kova_log.handlers[i].context);
}

void kova_log_tx(const uint8_t* data, size_t size) {
    // Before kova_log_init no handler can have been added.
    if (!kova_log.mutex)
        return;
    if (kova_kernel_is_irq_or_masked()) {
        // Never wait here; a thread mid-line keeps the output to itself.
        if (!rtos_mutex_get_holder_from_isr(kova_log.mutex))
            kova_log_call_handlers(data, size);
        return;
    }
    if (!kova_log_lock()) {
        // Waiting without limit cannot fail while the scheduler runs; with one try it can.
        kova_check(!kova_kernel_is_running());
        return;
    }
    kova_log_call_handlers(data, size);
    kova_log_unlock();
}
