// Events: class handlers, then the object's own callbacks. Events in flight are kept on a
// stack so that deleting an object inside its own event marks them, and the senders stop
// touching it.
#include "lv_private.h"

void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(obj);
    obj->events =
        (lv_event_dsc_t*)lv_realloc(obj->events, sizeof(lv_event_dsc_t) * (obj->event_cnt + 1));
    obj->events[obj->event_cnt++] = lv_event_dsc_t{cb, filter, user_data};
}

void lv_obj_event_mark_deleted(lv_obj_t* obj) {
    for (lv_event_t* e = lv_global.events_in_flight; e; e = e->prev) {
        if (e->current_target == obj || e->original_target == obj)
            e->deleted = true;
    }
}

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base = class_p ? class_p->base_class : e->current_target->class_p;
    while (base && !base->event_cb)
        base = base->base_class;
    if (!base)
        return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param) {
    LV_ASSERT_NULL(obj);
    lv_event_t e = {};
    e.current_target = obj;
    e.original_target = obj;
    e.code = code;
    e.param = param;
    e.prev = lv_global.events_in_flight;
    lv_global.events_in_flight = &e;
    lv_result_t res = lv_obj_event_base(NULL, &e);
    // The list may grow while callbacks run; its entries are read one at a time from the object.
    for (uint32_t i = 0; res == LV_RESULT_OK && !e.stop_processing && i < obj->event_cnt; i++) {
        lv_event_dsc_t dsc = obj->events[i];
        if (dsc.filter != LV_EVENT_ALL && dsc.filter != code)
            continue;
        e.user_data = dsc.user_data;
        dsc.cb(&e);
        if (e.deleted)
            res = LV_RESULT_INVALID;
    }
    lv_global.events_in_flight = e.prev;
    return res;
}

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return e->code;
}

lv_obj_t* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}

lv_obj_t* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}

void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}

void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return e->code == LV_EVENT_SCROLL_BEGIN ? (lv_anim_t*)e->param : NULL;
}

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    return e->code == LV_EVENT_DRAW_MAIN || e->code == LV_EVENT_DRAW_POST ? (lv_layer_t*)e->param
                                                                          : NULL;
}
