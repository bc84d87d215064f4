// The toolkit's OS layer on the core runtime: threads, normal mutexes and thread synchronisation
// on thread flag 0x1.
#include <lvgl.h>

#include <kova/core/check.h>
#include <kova/core/critical.h>
#include <kova/core/mutex.h>
#include <kova/core/thread.h>

#define LV_KOVA_SYNC_FLAG 0x1u

// Toolkit priorities lowest .. highest as core priorities.
static const KovaThreadPriority lv_prio_map[] = {
    KovaThreadPriorityLowest,
    KovaThreadPriorityLow,
    KovaThreadPriorityNormal,
    KovaThreadPriorityHigh,
    KovaThreadPriorityHighest,
};

static int32_t lv_thread_kova_callback(void* context) {
    lv_thread_t* thread = (lv_thread_t*)context;
    thread->callback(thread->user_data);
    return 0;
}

extern "C" lv_result_t lv_thread_init(
    lv_thread_t* thread,
    const char* name,
    lv_thread_prio_t prio,
    void (*callback)(void*),
    size_t stack_size,
    void* user_data) {
    kova_assert(thread);
    kova_assert(callback);
    kova_assert((unsigned)prio <= LV_THREAD_PRIO_HIGHEST);
    KovaThread* t =
        kova_thread_alloc_ex(name, (uint32_t)stack_size, lv_thread_kova_callback, thread);
    thread->thread = t;
    thread->callback = callback;
    thread->user_data = user_data;
    kova_thread_set_priority(t, lv_prio_map[prio]);
    kova_thread_start(t);
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_delete(lv_thread_t* thread) {
    kova_assert(thread);
    kova_crash("KovaOsal: Cannot delete threads");
}

extern "C" lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    kova_assert(mutex);
    mutex->mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    kova_assert(mutex);
    KovaMutex* m = (KovaMutex*)mutex->mutex;
    // A normal mutex taken again by its holder would wait for ever: say so instead.
    if (kova_mutex_get_owner(m) == kova_thread_get_current_id())
        kova_crash("KovaOsal: Mutex locked twice by one thread");
    return kova_mutex_acquire(m, KovaWaitForever) == KovaStatusOk ? LV_RESULT_OK
                                                                  : LV_RESULT_INVALID;
}

extern "C" lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    kova_assert(mutex);
    return kova_mutex_release((KovaMutex*)mutex->mutex) == KovaStatusOk ? LV_RESULT_OK
                                                                        : LV_RESULT_INVALID;
}

extern "C" lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    kova_assert(mutex);
    kova_mutex_free((KovaMutex*)mutex->mutex);
    mutex->mutex = NULL;
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    kova_assert(sync);
    sync->sync_thread = NULL;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    kova_assert(sync);
    // Recording the waiter and consuming a pending signal happen together, so a signal that
    // arrives in between is either seen as pending or finds the waiter recorded.
    KOVA_CRITICAL_ENTER();
    bool pending = sync->sync_pending;
    sync->sync_pending = false;
    if (!pending)
        sync->sync_thread = (void*)kova_thread_get_current_id();
    KOVA_CRITICAL_EXIT();
    if (pending)
        return LV_RESULT_OK;
    uint32_t flags = kova_thread_flags_wait(LV_KOVA_SYNC_FLAG, KovaFlagWaitAll, KovaWaitForever);
    return (flags & KovaFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    kova_assert(sync);
    KOVA_CRITICAL_ENTER();
    void* waiter = sync->sync_thread;
    sync->sync_thread = NULL;
    if (!waiter)
        sync->sync_pending = true;
    KOVA_CRITICAL_EXIT();
    if (waiter)
        kova_thread_flags_set((KovaThreadId)waiter, LV_KOVA_SYNC_FLAG);
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    kova_assert(sync);
    return LV_RESULT_OK;
}

extern "C" void lv_os_crash(const char* message) {
    kova_crash(message);
}
