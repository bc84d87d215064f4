// Displays: layers, the frame buffer, invalidated areas and themes.
#include "lv_private.h"

// Tracks what each display has to redraw and owns its root objects, frame description and theme.
// Changes reach it through lv_obj_invalidate, which cuts an object's area down to its visible part
// and adds it to the display's list; a periodic timer then calls for a refresh. Set-up order
// matters: create the display, choose the colour format, then hand over the buffer. Theme lookups
// go from an object to its display, and from there to the theme and its fonts.
static void refr_timer_cb(lv_timer_t* timer) {
    lv_display_refresh_now((lv_display_t*)lv_timer_get_user_data(timer));
}

static lv_obj_t* make_root(lv_display_t* disp) {
    lv_display_t* previous = lv_global.default_display;
    // A root has no parent to lead to its display, so the new display is made the default while
    // the root is created. The old default is put back at once, which keeps a second display from
    // taking over.
    lv_global.default_display = disp;
    lv_obj_t* root = lv_obj_create(NULL);
    lv_global.default_display = previous;
    return root;
}

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    LV_ASSERT_MSG(hor_res > 0 && ver_res > 0, "lv: display size must be positive");
    lv_display_t* disp = (lv_display_t*)lv_malloc_zeroed(sizeof(lv_display_t));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    // New displays go to the end of the list, so it stays in creation order. The first one also
    // becomes the default.
    lv_display_t** link = &lv_global.displays;
    while (*link)
        link = &(*link)->next;
    *link = disp;
    if (!lv_global.default_display)
        lv_global.default_display = disp;
    disp->bottom_layer = make_root(disp);
    disp->screen = make_root(disp);
    disp->top_layer = make_root(disp);
    disp->sys_layer = make_root(disp);
    // The layers over and under the screen show only what is put on them.
    lv_obj_t* layers[] = {disp->bottom_layer, disp->top_layer, disp->sys_layer};
    for (lv_obj_t* layer : layers) {
        lv_obj_remove_style_all(layer);
        lv_obj_remove_flag(layer, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    }
    disp->refr_timer = lv_timer_create(refr_timer_cb, LV_DEF_REFR_PERIOD, disp);
    // The whole screen starts out invalid, so the first refresh covers every pixel.
    lv_area_t all = {0, 0, hor_res - 1, ver_res - 1};
    lv_display_invalidate_area(disp, &all);
    return disp;
}

lv_display_t* lv_display_get_default(void) {
    return lv_global.default_display;
}

void lv_display_set_default(lv_display_t* disp) {
    lv_global.default_display = disp;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    disp->user_data = user_data;
}

void* lv_display_get_user_data(lv_display_t* disp) {
    return disp->user_data;
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    disp->flush_cb = flush_cb;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t cf) {
    LV_ASSERT_MSG(cf == LV_COLOR_FORMAT_RGB888 || cf == LV_COLOR_FORMAT_L8, "lv: display format");
    disp->color_format = cf;
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    return disp->color_format;
}

void lv_display_set_buffers(
    lv_display_t* disp,
    void* buf1,
    void* buf2,
    uint32_t buf_size,
    lv_display_render_mode_t render_mode) {
    LV_ASSERT_NULL(buf1);
    LV_ASSERT_MSG(buf2 == NULL, "lv: one frame buffer only");
    LV_ASSERT_MSG(render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL, "lv: whole-frame modes only");
    // The stride comes from the current colour format, so that must be set before this call; a
    // later change does not update the frame header. A 320x240 RGB888 display needs a stride of
    // 960 and at least 230400 bytes.
    uint32_t stride = (uint32_t)disp->hor_res * lv_color_format_get_size(disp->color_format);
    LV_ASSERT_MSG(buf_size >= stride * (uint32_t)disp->ver_res, "lv: buffer smaller than a frame");
    lv_draw_buf_t* f = &disp->frame;
    f->header.magic = LV_IMAGE_HEADER_MAGIC;
    f->header.cf = disp->color_format;
    f->header.w = (uint32_t)disp->hor_res;
    f->header.h = (uint32_t)disp->ver_res;
    f->header.stride = stride;
    // Only the pointer is kept, so the caller's memory must stay valid as long as the display uses
    // it.
    f->data = (uint8_t*)buf1;
    f->data_size = buf_size;
    disp->render_mode = render_mode;
}

void lv_display_flush_ready(lv_display_t* disp) {
    disp->flushing = false;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    return disp->hor_res;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    return disp->ver_res;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    return disp->screen;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    return disp->top_layer;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    return disp->sys_layer;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    return disp->bottom_layer;
}

lv_obj_t* lv_screen_active(void) {
    return lv_global.default_display ? lv_global.default_display->screen : NULL;
}

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* theme) {
    disp->theme = theme;
    // Only the screen's root object is passed to the theme here, not its children or the other
    // layers. With a NULL theme nothing is applied, and styles already added stay.
    lv_theme_apply(disp->screen);
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    return disp->theme;
}

uint32_t lv_display_get_flush_count(const lv_display_t* disp) {
    return disp->flush_count;
}

void lv_refr_set_disp_refreshing(lv_display_t* disp) {
    lv_global.refreshing = disp;
}

lv_display_t* lv_refr_get_disp_refreshing(void) {
    return lv_global.refreshing;
}

// Adds an area to the redraw list after cutting it to the screen: on 320x240, (300,200)-(350,260)
// becomes (300,200)-(319,239). Areas fully off screen are dropped.
void lv_display_invalidate_area(lv_display_t* disp, const lv_area_t* area) {
    lv_area_t screen = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t a;
    if (!lv_area_intersect(&a, area, &screen))
        return;
    for (uint32_t i = 0; i < disp->inv_count; i++) {
        // An area already covered by a stored one adds nothing. The reverse is not checked, so a
        // larger newcomer is stored beside the smaller ones it covers.
        if (lv_area_is_in(&a, &disp->inv_areas[i]))
            return;
    }
    if (disp->inv_count == LV_MAX_INV_AREAS) {
        // Too many pieces: redraw the whole screen once.
        disp->inv_areas[0] = screen;
        // The single full-screen entry covers every clipped area that follows, so the list stops
        // growing until it is emptied.
        disp->inv_count = 1;
        return;
    }
    disp->inv_areas[disp->inv_count++] = a;
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_area_t a = obj->coords;
    // Only what the parents let show can change on screen.
    for (const lv_obj_t* p = obj->parent; p; p = p->parent) {
        if (!lv_area_intersect(&a, &a, &p->coords))
            return;
    }
    // A hidden object or ancestor ends the call, so an object about to be hidden must be
    // invalidated while its flag is still clear.
    for (const lv_obj_t* o = obj; o; o = o->parent) {
        if (o->flags & LV_OBJ_FLAG_HIDDEN)
            return;
    }
    lv_display_t* disp = lv_obj_get_display(obj);
    if (disp)
        lv_display_invalidate_area(disp, &a);
}

lv_theme_t* lv_theme_get_from_obj(const lv_obj_t* obj) {
    // With no object given, the default display's theme is used.
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_global.default_display;
    return disp ? disp->theme : NULL;
}

static void apply_theme(lv_theme_t* theme, lv_obj_t* obj) {
    // Parent themes go first, so the derived theme adds its styles after theirs.
    if (theme->parent)
        apply_theme(theme->parent, obj);
    if (theme->apply_cb)
        theme->apply_cb(theme, obj);
}

// Classes that inherit their base's theme get the base's styles first, as if they were it.
static void apply_recursive(lv_theme_t* theme, lv_obj_t* obj) {
    const lv_obj_class_t* own = obj->class_p;
    if (own->base_class && own->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        // The object poses as its base class so that theme callbacks testing the class see the
        // base. With C over B over A, where C and B inherit, the callback runs for A, then B, then
        // C.
        obj->class_p = own->base_class;
        apply_recursive(theme, obj);
    }
    // Needed after the recursion, which leaves the base class in place; without it the object
    // would keep the wrong class.
    obj->class_p = own;
    apply_theme(theme, obj);
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* theme = lv_theme_get_from_obj(obj);
    if (theme)
        apply_recursive(theme, obj);
}

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) {
    theme->apply_cb = apply_cb;
}

const lv_font_t* lv_theme_get_font_small(const lv_obj_t* obj) {
    lv_theme_t* theme = lv_theme_get_from_obj(obj);
    return theme ? theme->font_small : NULL;
}

const lv_font_t* lv_theme_get_font_normal(const lv_obj_t* obj) {
    lv_theme_t* theme = lv_theme_get_from_obj(obj);
    return theme ? theme->font_normal : NULL;
}

const lv_font_t* lv_theme_get_font_large(const lv_obj_t* obj) {
    lv_theme_t* theme = lv_theme_get_from_obj(obj);
    return theme ? theme->font_large : NULL;
}
