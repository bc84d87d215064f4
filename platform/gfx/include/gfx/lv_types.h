#pragma once
// Basic types of the toolkit: coordinates, areas, colours, results, the start-up hooks and
// the system heap wrappers.
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t lv_coord_t;
typedef uint8_t lv_opa_t;
typedef uint32_t lv_style_selector_t;
typedef uint16_t lv_state_t;
typedef uint32_t lv_part_t;

typedef enum {
    LV_RESULT_INVALID = 0, // the object was deleted while the call ran
    LV_RESULT_OK = 1,
} lv_result_t;

enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_50 = 127,
    LV_OPA_COVER = 255,
};

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

// Inclusive corners, as the toolkit counts them.
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

// The 24-bit layout the toolkit keeps in memory: blue, green, red.
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

// Special size values, told apart from pixels by a marker bit.
#define LV_COORD_TYPE_SPEC (1 << 29)
#define LV_COORD_MAX ((1 << 29) - 1)
#define LV_COORD_IS_SPEC(x) (((x)&LV_COORD_TYPE_SPEC) != 0)
#define LV_PCT(x) (LV_COORD_TYPE_SPEC | ((x) < 0 ? 1000 - (x) : (x)))
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && ((x) & ~LV_COORD_TYPE_SPEC) <= 2000)
#define LV_COORD_GET_PCT(x)                                                                        \
    (((x) & ~LV_COORD_TYPE_SPEC) > 1000 ? 1000 - ((x) & ~LV_COORD_TYPE_SPEC)                       \
                                        : ((x) & ~LV_COORD_TYPE_SPEC))
#define LV_SIZE_CONTENT (LV_COORD_TYPE_SPEC | 2001)

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c = {b, g, r};
    return c;
}
static inline lv_color_t lv_color_hex(uint32_t hex) {
    return lv_color_make((uint8_t)(hex >> 16), (uint8_t)(hex >> 8), (uint8_t)hex);
}
static inline lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
static inline lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}
// Grey level of a colour, as the L8 displays show it.
static inline uint8_t lv_color_luminance(lv_color_t c) {
    return (uint8_t)((c.red * 77u + c.green * 151u + c.blue * 28u) >> 8);
}

static inline int32_t lv_area_get_width(const lv_area_t* a) {
    return a->x2 - a->x1 + 1;
}
static inline int32_t lv_area_get_height(const lv_area_t* a) {
    return a->y2 - a->y1 + 1;
}
void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The common part of a1 and a2 in res; false when they do not meet.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
// The smallest area holding both.
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer);

// ---- Start-up and hooks --------------------------------------------------------------------

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

typedef enum {
    LV_LOG_LEVEL_TRACE = 0,
    LV_LOG_LEVEL_INFO = 1,
    LV_LOG_LEVEL_WARN = 2,
    LV_LOG_LEVEL_ERROR = 3,
    LV_LOG_LEVEL_USER = 4,
    LV_LOG_LEVEL_NONE = 5,
} lv_log_level_t;
// The text ends with the toolkit's line end ("\n").
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);

// Thread context, once, before anything else: sets up the toolkit and starts its render thread
// "swdraw" through the OS layer.
void lv_init(void);
bool lv_is_initialized(void);
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_delay_set_cb(lv_delay_cb_t cb);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_delay_ms(uint32_t ms);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
// Formats one log line "[Level] text\n" and hands it to the print callback.
void lv_log_add(lv_log_level_t level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __VA_ARGS__)
#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __VA_ARGS__)

// The system heap (zero-filled; exhaustion stops the system). lv_malloc(0) gives a 1-byte block.
void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_realloc(void* ptr, size_t size);
void lv_free(void* ptr);
char* lv_strdup(const char* text);

// Stops the system with `message`: the OS layer's crash (a broken contract of the toolkit).
void lv_assert_handler(const char* message) __attribute__((noreturn));
#define LV_ASSERT_MSG(condition, message)                                                          \
    do {                                                                                           \
        if (!(condition))                                                                          \
            lv_assert_handler(message);                                                            \
    } while (0)
#define LV_ASSERT_NULL(p) LV_ASSERT_MSG((p) != NULL, "lv: NULL pointer")

// ---- Timers --------------------------------------------------------------------------------

typedef struct lv_timer_t lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t* timer);
lv_timer_t* lv_timer_create(lv_timer_cb_t cb, uint32_t period, void* user_data);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_ready(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);
// Runs every due timer under the global lock; returns the ticks until the next one is due.
uint32_t lv_timer_handler(void);
// Calls lv_timer_handler when the time it last asked for has passed; for a caller that ticks
// at a fixed rate.
void lv_timer_periodic_handler(void);

// ---- Animations (scrolling only) -----------------------------------------------------------

typedef struct {
    uint32_t duration; // ms; 0 jumps
} lv_anim_t;
void lv_anim_set_duration(lv_anim_t* anim, uint32_t duration);

// ---- The global lock -----------------------------------------------------------------------

// Thread context. Non-recursive: taking it again from the thread that holds it stops the system
// (the OS layer's message), never a silent deadlock.
void lv_lock(void);
void lv_unlock(void);

#ifdef __cplusplus
}
#endif
