#pragma once
// Mutexes with priority inheritance, normal or recursive. Threads only: every call from an
// interrupt handler is refused.

#include <kova/core/base.h>
#include <kova/core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaMutexTypeNormal = 0,
    KovaMutexTypeRecursive = 1, // the holder may take it again and gives it back as often
} KovaMutexType;

typedef struct KovaMutex KovaMutex;

// Thread context ("kova_check failed" from an interrupt handler). Another type: "Fatal Error".
KovaMutex* kova_mutex_alloc(KovaMutexType type);
// Thread context. NULL, or a loop still subscribed to it: "kova_check failed".
void kova_mutex_free(KovaMutex* mutex);
// Thread context; KovaStatusErrorISR from an interrupt handler. Waits up to `timeout` ticks;
// not taken: KovaStatusErrorTimeout after a non-zero timeout, else KovaStatusErrorResource.
KovaStatus kova_mutex_acquire(KovaMutex* mutex, uint32_t timeout);
// Thread context; KovaStatusErrorISR from an interrupt handler. KovaStatusErrorResource when the
// caller does not hold it.
KovaStatus kova_mutex_release(KovaMutex* mutex);
// Any context. The holder, or NULL when free.
KovaThreadId kova_mutex_get_owner(KovaMutex* mutex);

#ifdef __cplusplus
}
#endif
