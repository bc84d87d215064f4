// Focus groups: an ordered list of objects of which one is focused; no wrap unless asked.
#include <string.h>

#include "lv_private.h"

lv_group_t* lv_group_create(void) {
    return (lv_group_t*)lv_malloc_zeroed(sizeof(lv_group_t));
}

void lv_group_delete(lv_group_t* group) {
    LV_ASSERT_NULL(group);
    for (uint32_t i = 0; i < group->count; i++)
        group->objs[i]->group = NULL;
    lv_free(group->objs);
    lv_free(group);
}

void lv_group_set_wrap(lv_group_t* group, bool wrap) {
    group->wrap = wrap;
}

bool lv_group_get_wrap(lv_group_t* group) {
    return group->wrap;
}

static void focus(lv_group_t* group, lv_obj_t* obj) {
    if (group->focused == obj)
        return;
    lv_obj_t* old = group->focused;
    group->focused = obj;
    if (old) {
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_EDITED);
        lv_obj_send_event(old, LV_EVENT_DEFOCUSED, NULL);
    }
    if (obj) {
        lv_obj_add_state(
            obj, group->editing ? LV_STATE_FOCUSED | LV_STATE_EDITED : LV_STATE_FOCUSED);
        if (lv_obj_send_event(obj, LV_EVENT_FOCUSED, NULL) != LV_RESULT_OK)
            return;
        if (obj->flags & LV_OBJ_FLAG_SCROLL_ON_FOCUS)
            lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
    }
}

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    LV_ASSERT_NULL(group);
    LV_ASSERT_NULL(obj);
    if (obj->group == group)
        return;
    if (obj->group)
        lv_group_remove_obj(obj);
    group->objs = (lv_obj_t**)lv_realloc(group->objs, sizeof(lv_obj_t*) * (group->count + 1));
    group->objs[group->count++] = obj;
    obj->group = group;
    if (group->count == 1)
        focus(group, obj);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* group = obj->group;
    if (!group)
        return;
    for (uint32_t i = 0; i < group->count; i++) {
        if (group->objs[i] != obj)
            continue;
        memmove(&group->objs[i], &group->objs[i + 1], sizeof(lv_obj_t*) * (group->count - i - 1));
        group->count--;
        break;
    }
    obj->group = NULL;
    if (group->focused == obj) {
        // Nothing is sent to an object on its way out.
        group->focused = NULL;
        if (!obj->being_deleted)
            lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
        if (group->count)
            focus(group, group->objs[0]);
    }
}

void lv_group_focus_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    if (obj->group)
        focus(obj->group, obj);
}

static int32_t index_of(const lv_group_t* group, const lv_obj_t* obj) {
    for (uint32_t i = 0; i < group->count; i++) {
        if (group->objs[i] == obj)
            return (int32_t)i;
    }
    return -1;
}

static void step(lv_group_t* group, int32_t dir) {
    if (!group->count)
        return;
    int32_t i = index_of(group, group->focused) + dir;
    int32_t n = (int32_t)group->count;
    if (i < 0 || i >= n) {
        if (!group->wrap)
            return;
        i = (i + n) % n;
    }
    focus(group, group->objs[i]);
}

void lv_group_focus_next(lv_group_t* group) {
    LV_ASSERT_NULL(group);
    step(group, 1);
}

void lv_group_focus_prev(lv_group_t* group) {
    LV_ASSERT_NULL(group);
    step(group, -1);
}

lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    return group->focused;
}

uint32_t lv_group_get_obj_count(const lv_group_t* group) {
    return group->count;
}

void lv_group_set_editing(lv_group_t* group, bool edit) {
    group->editing = edit;
    if (!group->focused)
        return;
    if (edit)
        lv_obj_add_state(group->focused, LV_STATE_EDITED);
    else
        lv_obj_remove_state(group->focused, LV_STATE_EDITED);
}
