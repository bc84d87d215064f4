// Log state: level, mutex and output handlers.
#include <kova/core/log.h>

#include "log_lock.h"

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <rtos.h>
#include <stdlib.h>

// One entry of the handler list. Nodes are allocated and freed outside the log mutex: running
// out of memory while holding it would leave the crash report nowhere to go.
typedef struct KovaLogHandlerNode {
    KovaLogHandler handler;
    struct KovaLogHandlerNode* next;
} KovaLogHandlerNode;

typedef struct {
    KovaLogLevel log_level;
    RtosQueue* mutex; // NULL until kova_log_init
    RtosStaticQueue mutex_storage;
    // In the order they were added; changed only under the mutex, which interrupt handlers
    // check before they walk it.
    KovaLogHandlerNode* handlers;
    // Set by the crash path: the output no longer looks at the mutex.
    volatile bool crashing;
} KovaLogParams;

static constinit KovaLogParams kova_log = {};

void kova_log_init(void) {
    kova_log.log_level = KovaLogLevelInfo;
    kova_log.mutex = rtos_mutex_create_recursive_static(&kova_log.mutex_storage);
    kova_check(kova_log.mutex);
    kova_log.handlers = NULL;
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
    KovaLogHandlerNode* node = (KovaLogHandlerNode*)malloc(sizeof(KovaLogHandlerNode));
    node->handler = handler;
    node->next = NULL;

    kova_check(kova_log_lock());
    bool duplicate = false;
    KovaLogHandlerNode** tail = &kova_log.handlers;
    for (; *tail; tail = &(*tail)->next) {
        if (kova_log_handler_equal((*tail)->handler, handler))
            duplicate = true;
    }
    if (!duplicate)
        *tail = node;
    kova_log_unlock();

    if (duplicate)
        free(node);
    return !duplicate;
}

bool kova_log_remove_handler(KovaLogHandler handler) {
    KovaLogHandlerNode* removed = NULL;
    kova_check(kova_log_lock());
    KovaLogHandlerNode** link = &kova_log.handlers;
    while (*link) {
        KovaLogHandlerNode* node = *link;
        if (kova_log_handler_equal(node->handler, handler)) {
            *link = node->next;
            node->next = removed;
            removed = node;
        } else {
            link = &node->next;
        }
    }
    kova_log_unlock();

    bool any = removed != NULL;
    while (removed) {
        KovaLogHandlerNode* next = removed->next;
        free(removed);
        removed = next;
    }
    return any;
}

static void kova_log_call_handlers(const uint8_t* data, size_t size) {
    for (const KovaLogHandlerNode* node = kova_log.handlers; node; node = node->next)
        node->handler.callback(data, size, node->handler.context);
}

void kova_log_enter_crash(void) {
    kova_log.crashing = true;
}

void kova_log_tx(const uint8_t* data, size_t size) {
    // Before kova_log_init no handler can have been added.
    if (!kova_log.mutex)
        return;
    if (kova_log.crashing) {
        // The list is changed under the mutex by single pointer stores of whole nodes, so even a
        // change cut short by the crash leaves a list that can be walked.
        kova_log_call_handlers(data, size);
        return;
    }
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
