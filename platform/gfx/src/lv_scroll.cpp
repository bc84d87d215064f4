// Scrolling: offsets, bounds, snapping, scroll-into-view and the scroll animation.
#include "lv_private.h"

typedef struct lv_scroll_anim_t {
    lv_obj_t* obj;
    int32_t start_y;
    int32_t end_y;
    uint32_t start_tick;
    uint32_t duration;
    lv_timer_t* timer;
    struct lv_scroll_anim_t* next;
} lv_scroll_anim_t;

static lv_scroll_anim_t* running;

// Default duration of an animated scroll: proportional to the distance, within 200..400 ms.
static uint32_t default_duration(int32_t distance) {
    uint32_t d = (uint32_t)(distance < 0 ? -distance : distance) * 4;
    return d < 200 ? 200 : d > 400 ? 400 : d;
}

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    LV_ASSERT_NULL(obj);
    obj->scrollbar_mode = (uint8_t)mode;
    lv_obj_invalidate(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return (lv_scrollbar_mode_t)obj->scrollbar_mode;
}

void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_y = (uint8_t)align;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return (lv_scroll_snap_t)obj->scroll_snap_y;
}

static void set_scroll_y(lv_obj_t* obj, int32_t y) {
    if (obj->scroll_y == y)
        return;
    obj->scroll_y = y;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, NULL);
}

void lv_obj_scroll_anim_cancel(lv_obj_t* obj) {
    for (lv_scroll_anim_t** link = &running; *link; link = &(*link)->next) {
        if ((*link)->obj == obj) {
            lv_scroll_anim_t* a = *link;
            *link = a->next;
            lv_timer_delete(a->timer);
            lv_free(a);
            return;
        }
    }
}

static void anim_step(lv_timer_t* timer) {
    lv_scroll_anim_t* a = (lv_scroll_anim_t*)lv_timer_get_user_data(timer);
    uint32_t t = lv_tick_elaps(a->start_tick);
    if (t >= a->duration) {
        lv_obj_t* obj = a->obj;
        int32_t end = a->end_y;
        lv_obj_scroll_anim_cancel(obj);
        set_scroll_y(obj, end);
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, NULL);
        return;
    }
    int32_t y = a->start_y + (int32_t)((int64_t)(a->end_y - a->start_y) * t / a->duration);
    set_scroll_y(a->obj, y);
}

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim) {
    LV_ASSERT_NULL(obj);
    if (dx == 0 && dy == 0)
        return;
    lv_obj_scroll_anim_cancel(obj);
    obj->scroll_x -= dx;
    int32_t target = obj->scroll_y - dy;
    lv_anim_t a = {anim == LV_ANIM_ON ? default_duration(dy) : 0};
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, anim == LV_ANIM_ON ? &a : NULL) !=
        LV_RESULT_OK)
        return;
    if (a.duration == 0) {
        set_scroll_y(obj, target);
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, NULL);
        return;
    }
    lv_scroll_anim_t* sa = (lv_scroll_anim_t*)lv_malloc_zeroed(sizeof(lv_scroll_anim_t));
    sa->obj = obj;
    sa->start_y = obj->scroll_y;
    sa->end_y = target;
    sa->start_tick = lv_tick_get();
    sa->duration = a.duration;
    sa->timer = lv_timer_create(anim_step, 1, sa);
    sa->next = running;
    running = sa;
}

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->scroll_y;
}

int32_t lv_obj_get_scroll_top(lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    return obj->scroll_y;
}

int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    int32_t below = lv_obj_get_content_bottom(obj) - obj->coords.y2;
    return below > 0 ? below : 0;
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim) {
    LV_ASSERT_NULL(obj);
    int32_t below = lv_obj_get_scroll_bottom(obj);
    int32_t above = lv_obj_get_scroll_top(obj);
    if (dy < 0 && -dy > below)
        dy = -below;
    if (dy > 0 && dy > above)
        dy = above;
    lv_obj_scroll_by(obj, dx, dy, anim);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim) {
    lv_obj_scroll_by(obj, 0, obj->scroll_y - y, anim);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim) {
    LV_ASSERT_NULL(obj);
    lv_obj_update_layout(obj);
    for (lv_obj_t* child = obj; child->parent; child = child->parent) {
        lv_obj_t* p = child->parent;
        if (!(p->flags & LV_OBJ_FLAG_SCROLLABLE))
            continue;
        lv_area_t view;
        lv_obj_get_content_coords(p, &view);
        int32_t dy = 0;
        if (p->scroll_snap_y == LV_SCROLL_SNAP_CENTER) {
            dy = (view.y1 + view.y2) / 2 - (child->coords.y1 + child->coords.y2) / 2;
        } else if (child->coords.y1 < view.y1) {
            dy = view.y1 - child->coords.y1;
        } else if (child->coords.y2 > view.y2) {
            dy = view.y2 - child->coords.y2;
        }
        // Never scroll past the content's ends, also when centring.
        int32_t below = lv_obj_get_scroll_bottom(p);
        if (dy < 0 && -dy > below)
            dy = -below;
        if (dy > 0 && dy > p->scroll_y)
            dy = p->scroll_y;
        if (dy)
            lv_obj_scroll_by(p, 0, dy, anim);
    }
}
