#pragma once
// The OS layer the toolkit runs on: threads, mutexes and thread synchronisation. The toolkit
// declares these; the system provides them (lib/lvgl_addons/lv_kova).
#include <gfx/lv_types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST = 0,
    LV_THREAD_PRIO_LOW = 1,
    LV_THREAD_PRIO_MID = 2,
    LV_THREAD_PRIO_HIGH = 3,
    LV_THREAD_PRIO_HIGHEST = 4,
} lv_thread_prio_t;

typedef struct {
    void* thread; // the system's thread
    void (*callback)(void* user_data);
    void* user_data;
} lv_thread_t;

typedef struct {
    void* mutex; // the system's mutex
} lv_mutex_t;

typedef struct {
    void* volatile sync_thread; // the thread waiting, or NULL
    volatile bool sync_pending; // a signal came while nobody waited
} lv_thread_sync_t;

lv_result_t lv_thread_init(
    lv_thread_t* thread,
    const char* name,
    lv_thread_prio_t prio,
    void (*callback)(void*),
    size_t stack_size,
    void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);
// Stops the system with the message (the toolkit's assertion hook).
void lv_os_crash(const char* message) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
