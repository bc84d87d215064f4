// Objects: creation through class descriptors, the tree, deletion, flags and states.
#include <string.h>

#include "lv_private.h"

// Builds objects in two steps: lv_obj_class_create_obj allocates the instance and links it into
// the tree, then lv_obj_class_init_obj applies the theme, runs the constructors and tells the
// parent. Deletion goes the other way, children before their parent and derived destructors before
// base ones, and frees the memory last. The parent links lead up to the screen, which holds the
// display pointer and the layout flag that changes of flags and states set.
static void lv_obj_base_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_obj_base_event(const lv_obj_class_t* class_p, lv_event_t* e);

// The root of the class chain: its NULL base_class ends the walks in construct, delete_tree and
// lv_obj_has_class. Its nonzero instance_size is what a derived class that leaves its own at 0
// falls back on.
const lv_obj_class_t lv_obj_class = {
    .base_class = NULL,
    .constructor_cb = lv_obj_base_constructor,
    .destructor_cb = NULL,
    .event_cb = lv_obj_base_event,
    .user_data = NULL,
    .name = "obj",
    .width_def = 100,
    .height_def = 100,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = 0,
};

// Runs before any derived constructor, which can therefore take these default flags away again.
static void lv_obj_base_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    obj->flags |= LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

// The result is zeroed and linked but not constructed; lv_obj_class_init_obj must follow before it
// is used. A NULL parent makes a screen.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_NULL(class_p);
    uint32_t size = class_p->instance_size;
    // Takes the nearest nonzero size up the chain, so a class that adds no fields may leave its
    // own at 0.
    for (const lv_obj_class_t* c = class_p; size == 0 && c; c = c->base_class)
        size = c->instance_size;
    LV_ASSERT_MSG(size >= sizeof(lv_obj_t), "lv: instance size below the object's");
    lv_obj_t* obj = (lv_obj_t*)lv_malloc_zeroed(size);
    obj->class_p = class_p;
    obj->parent = parent;
    if (parent) {
        parent->children =
            (lv_obj_t**)lv_realloc(parent->children, sizeof(lv_obj_t*) * (parent->child_cnt + 1));
        parent->children[parent->child_cnt++] = obj;
    } else {
        lv_display_t* disp = lv_display_get_default();
        LV_ASSERT_MSG(disp != NULL, "lv: a screen needs a display");
        // Just the root stores the display; lv_obj_get_display climbs to it. The screen covers the
        // whole display, with inclusive corners: 320 pixels run from 0 to 319.
        obj->display = disp;
        lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    }
    obj->layout_dirty = true;
    return obj;
}

static void lv_obj_base_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_layer_t* layer = lv_event_get_layer(e);
    if (e->code == LV_EVENT_DRAW_MAIN) {
        lv_draw_rect_dsc_t dsc;
        lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
        lv_draw_rect(layer, &dsc, &obj->coords);
    } else if (e->code == LV_EVENT_DRAW_POST) {
        lv_obj_draw_scrollbar(obj, layer);
    }
}

// Base first, so a derived constructor finds the base fields set and can override them.
static void construct(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    if (class_p->base_class)
        construct(class_p->base_class, obj);
    if (class_p->constructor_cb)
        class_p->constructor_cb(class_p, obj);
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_theme_apply(obj);
    // Constructors run after the theme, so what they set locally comes on top of it.
    construct(obj->class_p, obj);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    if (obj->parent) {
        // Sent last, when the child is complete, with the child as parameter. After a deletion the
        // same parent gets NULL instead, as the child's memory is gone.
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void delete_tree(lv_obj_t* obj) {
    // Set before any handler runs, so an lv_obj_delete call on this object from inside one returns
    // at once.
    obj->being_deleted = true;
    // Each call unlinks its object from this array, which lowers child_cnt and ends the loop.
    // Going from the back leaves no siblings to move.
    while (obj->child_cnt)
        delete_tree(obj->children[obj->child_cnt - 1]);
    // Handlers still find the object's fields and parent intact, but its children are already
    // gone.
    lv_obj_send_event(obj, LV_EVENT_DELETE, NULL);
    lv_group_remove_obj(obj);
    lv_obj_scroll_anim_cancel(obj);
    // From the derived class to the base, the reverse of construct, so a destructor can still rely
    // on its base part.
    for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if (c->destructor_cb)
            c->destructor_cb(c, obj);
    }
    lv_obj_event_mark_deleted(obj);
    lv_obj_t* parent = obj->parent;
    if (parent) {
        for (uint32_t i = 0; i < parent->child_cnt; i++) {
            if (parent->children[i] == obj) {
                // Closes the hole and keeps the sibling order: removing index 1 of 4 moves 2
                // pointers.
                memmove(
                    &parent->children[i],
                    &parent->children[i + 1],
                    sizeof(lv_obj_t*) * (parent->child_cnt - i - 1));
                parent->child_cnt--;
                break;
            }
        }
    }
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        // Local styles belong to the object and are freed with it; the others are shared and stay
        // with whoever made them.
        if (obj->styles[i].is_local) {
            lv_style_reset((lv_style_t*)obj->styles[i].style);
            lv_free((void*)obj->styles[i].style);
        }
    }
    lv_free(obj->styles);
    lv_free(obj->events);
    lv_free(obj->children);
    lv_free(obj);
}

void lv_obj_delete(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    if (obj->being_deleted)
        return;
    // Must come before delete_tree, while the coords still exist. The parent pointer is copied for
    // the same reason: obj is freed by the time the parent is told.
    lv_obj_invalidate(obj);
    lv_obj_t* parent = obj->parent;
    delete_tree(obj);
    // A parent that is itself being deleted gets neither a layout mark nor events.
    if (parent && !parent->being_deleted) {
        lv_obj_mark_layout_as_dirty(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, NULL);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, NULL);
    }
}

void lv_obj_clean(lv_obj_t* obj) {
    while (obj->child_cnt)
        lv_obj_delete(obj->children[obj->child_cnt - 1]);
}

// Compares addresses and never reads through obj, so a pointer to a deleted object can be asked
// about. A new object at the same address also matches.
static bool valid_in(const lv_obj_t* root, const lv_obj_t* obj) {
    if (root == obj)
        return true;
    for (uint32_t i = 0; i < root->child_cnt; i++) {
        if (valid_in(root->children[i], obj))
            return true;
    }
    return false;
}

// Searches the trees the displays currently hold; an object on a screen that is not in one of
// these four slots gives false.
bool lv_obj_is_valid(const lv_obj_t* obj) {
    for (lv_display_t* d = lv_global.displays; d; d = d->next) {
        lv_obj_t* roots[] = {d->bottom_layer, d->screen, d->top_layer, d->sys_layer};
        for (lv_obj_t* root : roots) {
            if (root && valid_in(root, obj))
                return true;
        }
    }
    return false;
}

// Matches the exact class, where lv_obj_has_class also accepts a base class. Both give false for
// NULL.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for (const lv_obj_class_t* c = obj ? obj->class_p : NULL; c; c = c->base_class) {
        if (c == class_p)
            return true;
    }
    return false;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    return obj->parent;
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while (obj->parent)
        obj = obj->parent;
    return (lv_obj_t*)obj;
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    return lv_obj_get_screen(obj)->display;
}

// Negative ids count from the end: with 3 children, -1 gives index 2, while -4 is still negative
// after the addition and returns NULL.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t id) {
    int32_t count = (int32_t)obj->child_cnt;
    if (id < 0)
        id += count;
    return id >= 0 && id < count ? obj->children[id] : NULL;
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj->child_cnt;
}

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}

void* lv_obj_get_user_data(lv_obj_t* obj) {
    return obj->user_data;
}

void lv_obj_add_flag(lv_obj_t* obj, uint32_t flag) {
    LV_ASSERT_NULL(obj);
    // Returns early just when all the given bits are set already; lv_obj_remove_flag does so when
    // none is.
    if ((obj->flags & flag) == flag)
        return;
    if (flag & LV_OBJ_FLAG_HIDDEN)
        lv_obj_invalidate(obj);
    obj->flags |= flag;
    lv_obj_mark_layout_as_dirty(obj);
}

void lv_obj_remove_flag(lv_obj_t* obj, uint32_t flag) {
    LV_ASSERT_NULL(obj);
    if ((obj->flags & flag) == 0)
        return;
    obj->flags &= ~flag;
    lv_obj_mark_layout_as_dirty(obj);
    if (flag & LV_OBJ_FLAG_HIDDEN)
        lv_obj_invalidate(obj);
}

// With several bits, all must be set; lv_obj_has_state is content with any one of them.
bool lv_obj_has_flag(const lv_obj_t* obj, uint32_t flag) {
    return (obj->flags & flag) == flag;
}

// Both state functions end here, so a call that changes no bit costs neither a layout nor a
// redraw.
static void set_state(lv_obj_t* obj, lv_state_t state) {
    if (obj->state == state)
        return;
    obj->state = state;
    // A state can change sizes (fonts, padding) as well as colours.
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    LV_ASSERT_NULL(obj);
    set_state(obj, obj->state | state);
}

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    LV_ASSERT_NULL(obj);
    set_state(obj, obj->state & ~state);
}

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    return (obj->state & state) != 0;
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    return obj->state;
}
