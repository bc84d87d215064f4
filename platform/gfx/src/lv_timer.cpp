// Timers, run by lv_timer_handler under the global lock.
#include "lv_private.h"

lv_timer_t* lv_timer_create(lv_timer_cb_t cb, uint32_t period, void* user_data) {
    lv_timer_t* timer = (lv_timer_t*)lv_malloc_zeroed(sizeof(lv_timer_t));
    timer->cb = cb;
    timer->period = period;
    timer->user_data = user_data;
    timer->last_run = lv_tick_get();
    // Appended, so that timers created together run in creation order.
    lv_timer_t** link = &lv_global.timers;
    while (*link)
        link = &(*link)->next;
    *link = timer;
    return timer;
}

void lv_timer_delete(lv_timer_t* timer) {
    // A callback may delete any timer, also the one the handler visits next: unlink later.
    if (lv_global.timers_running) {
        timer->deleted = true;
        return;
    }
    for (lv_timer_t** link = &lv_global.timers; *link; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            lv_free(timer);
            return;
        }
    }
}

static void sweep_deleted(void) {
    lv_timer_t** link = &lv_global.timers;
    while (*link) {
        lv_timer_t* timer = *link;
        if (timer->deleted) {
            *link = timer->next;
            lv_free(timer);
        } else {
            link = &timer->next;
        }
    }
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}

void lv_timer_ready(lv_timer_t* timer) {
    timer->last_run = lv_tick_get() - timer->period;
}

void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}

uint32_t lv_timer_handler(void) {
    lv_lock();
    uint32_t now = lv_tick_get();
    uint32_t next = LV_DEF_REFR_PERIOD * 32;
    lv_global.timers_running = true;
    for (lv_timer_t* timer = lv_global.timers; timer; timer = timer->next) {
        if (timer->deleted)
            continue;
        uint32_t elapsed = now - timer->last_run;
        if (elapsed >= timer->period) {
            timer->last_run = now;
            timer->cb(timer);
            elapsed = 0;
        }
        uint32_t left = timer->deleted ? next : timer->period - elapsed;
        if (left < next)
            next = left;
    }
    lv_global.timers_running = false;
    sweep_deleted();
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    uint32_t now = lv_tick_get();
    if (now - lv_global.timer_last_periodic >= lv_global.timer_next_run) {
        lv_global.timer_next_run = lv_timer_handler();
        lv_global.timer_last_periodic = now;
    }
}
