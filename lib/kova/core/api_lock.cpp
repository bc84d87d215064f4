// The lock of one request: an event flag waited for by its caller, set by its server.
#include <kova/core/api_lock.h>

#include <kova/core/check.h>

KovaApiLock kova_api_lock_alloc(void) {
    return kova_event_flag_alloc();
}

void kova_api_lock_free(KovaApiLock lock) {
    kova_check(lock);
    kova_event_flag_free(lock);
}

void kova_api_lock_unlock(KovaApiLock lock) {
    kova_check(lock);
    kova_event_flag_set(lock, KOVA_API_LOCK_DONE);
}

void kova_api_lock_wait(KovaApiLock lock) {
    kova_check(lock);
    uint32_t flags =
        kova_event_flag_wait(lock, KOVA_API_LOCK_DONE, KovaFlagWaitAny, KovaWaitForever);
    kova_check(flags == KOVA_API_LOCK_DONE);
}
