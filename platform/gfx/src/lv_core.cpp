// Start-up, hooks, the log, the heap wrappers, areas and the global lock.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lv_private.h"

// Keeps the toolkit's shared state in one global and wraps the platform services around it: hooks
// for time, delay and log output, the heap, and the lock. lv_init has to come first, because it
// creates the lock and starts the drawing side. The area helpers below it are pure functions on
// inclusive corners.
lv_global_t lv_global;

void lv_init(void) {
    if (lv_global.initialized)
        return;
    // This also clears the hook pointers, so tick, delay and log callbacks must be set after the
    // first lv_init. Later calls return above and keep them.
    memset(&lv_global, 0, sizeof(lv_global));
    lv_mutex_init(&lv_global.lock);
    lv_draw_init();
    lv_global.initialized = true;
}

bool lv_is_initialized(void) {
    return lv_global.initialized;
}

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    lv_global.tick_cb = cb;
}

void lv_delay_set_cb(lv_delay_cb_t cb) {
    lv_global.delay_cb = cb;
}

uint32_t lv_tick_get(void) {
    return lv_global.tick_cb ? lv_global.tick_cb() : 0;
}

uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 gives 32.
    return lv_tick_get() - prev_tick;
}

void lv_delay_ms(uint32_t ms) {
    if (lv_global.delay_cb)
        lv_global.delay_cb(ms);
}

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    lv_global.log_cb = print_cb;
}

void lv_log_add(lv_log_level_t level, const char* format, ...) {
    if (!lv_global.log_cb || level >= LV_LOG_LEVEL_NONE)
        return;
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    char line[128];
    int n = snprintf(line, sizeof(line), "[%s] ", names[level]);
    va_list args;
    va_start(args, format);
    // One byte is held back so the newline always fits: after the 7 characters of "[Info] ", at
    // most 119 of the message are kept.
    vsnprintf(line + n, sizeof(line) - (size_t)n - 1, format, args);
    va_end(args);
    strcat(line, "\n");
    lv_global.log_cb(level, line);
}

void* lv_malloc(size_t size) {
    // A zero size becomes one byte, so a NULL result never just means an empty request.
    return malloc(size ? size : 1);
}

void* lv_malloc_zeroed(size_t size) {
    return calloc(1, size ? size : 1);
}

void* lv_realloc(void* ptr, size_t size) {
    return realloc(ptr, size ? size : 1);
}

void lv_free(void* ptr) {
    if (ptr)
        free(ptr);
}

char* lv_strdup(const char* text) {
    size_t n = strlen(text) + 1;
    char* copy = (char*)lv_malloc(n);
    memcpy(copy, text, n);
    return copy;
}

void lv_assert_handler(const char* message) {
    lv_os_crash(message);
}

void lv_lock(void) {
    lv_mutex_lock(&lv_global.lock);
}

void lv_unlock(void) {
    lv_mutex_unlock(&lv_global.lock);
}

void lv_anim_set_duration(lv_anim_t* anim, uint32_t duration) {
    anim->duration = duration;
}

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    area->x1 = x1;
    area->y1 = y1;
    area->x2 = x2;
    area->y2 = y2;
}

bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    // Built in a local first, so res may be one of the inputs. It is written even without overlap:
    // 0..9 and 10..19 give x1 = 10, x2 = 9, and the result is false.
    lv_area_t r = {
        a1->x1 > a2->x1 ? a1->x1 : a2->x1,
        a1->y1 > a2->y1 ? a1->y1 : a2->y1,
        a1->x2 < a2->x2 ? a1->x2 : a2->x2,
        a1->y2 < a2->y2 ? a1->y2 : a2->y2};
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r = {
        a1->x1 < a2->x1 ? a1->x1 : a2->x1,
        a1->y1 < a2->y1 ? a1->y1 : a2->y1,
        a1->x2 > a2->x2 ? a1->x2 : a2->x2,
        a1->y2 > a2->y2 ? a1->y2 : a2->y2};
    *res = r;
}

bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer) {
    return inner->x1 >= outer->x1 && inner->y1 >= outer->y1 && inner->x2 <= outer->x2 &&
           inner->y2 <= outer->y2;
}
