#pragma once
// Objects, classes, events, flags, states, sizes, layout, scrolling and focus groups.
//
// An object's memory is its class's instance_size (zero-filled), so a class extends its base by
// embedding the base record first. Objects are created with lv_obj_class_create_obj followed by
// lv_obj_class_init_obj (which applies the display's theme, runs the constructors base first and
// tells the parent LV_EVENT_CHILD_CREATED) and deleted with lv_obj_delete (children first, then
// destructors, most derived first). Deleting an object inside one of its own events is allowed:
// the event's sender gets LV_RESULT_INVALID and touches it no more.
#include <gfx/lv_draw.h>
#include <gfx/lv_style.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_obj_t lv_obj_t;
typedef struct lv_obj_class_t lv_obj_class_t;
typedef struct lv_event_t lv_event_t;
typedef struct lv_group_t lv_group_t;
typedef struct lv_display_t lv_display_t;
typedef struct lv_theme_t lv_theme_t;

typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_DELETE,
    LV_EVENT_LAST
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

typedef enum {
    LV_OBJ_FLAG_HIDDEN = 1u << 0,
    LV_OBJ_FLAG_CLICKABLE = 1u << 1,
    LV_OBJ_FLAG_CLICK_FOCUSABLE = 1u << 2,
    LV_OBJ_FLAG_SCROLLABLE = 1u << 4,
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = 1u << 10,
    LV_OBJ_FLAG_IGNORE_LAYOUT = 1u << 18,
} lv_obj_flag_t;

enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_ANY = 0xFFFF,
};

enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_ANY = 0x0F0000,
};
#define LV_PART_MASK 0x0F0000u
#define LV_STATE_MASK 0x00FFFFu

typedef enum {
    LV_SCROLLBAR_MODE_OFF = 0,
    LV_SCROLLBAR_MODE_ON = 1,
    LV_SCROLLBAR_MODE_ACTIVE = 2,
    LV_SCROLLBAR_MODE_AUTO = 3,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE = 0,
    LV_SCROLL_SNAP_START = 1,
    LV_SCROLL_SNAP_END = 2,
    LV_SCROLL_SNAP_CENTER = 3,
} lv_scroll_snap_t;

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
} lv_anim_enable_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE = 0,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE = 1,
} lv_obj_class_theme_inheritable_t;

// A class descriptor. width_def/height_def are the default sizes (pixels, LV_PCT or
// LV_SIZE_CONTENT; 0 means the base class's).
struct lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

typedef struct {
    const lv_style_t* style;
    lv_style_selector_t selector;
    bool is_local; // the object's own style record, freed with it
} lv_obj_style_t;

typedef struct {
    lv_event_cb_t cb;
    lv_event_code_t filter;
    void* user_data;
} lv_event_dsc_t;

struct lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_display_t* display; // screens only; others ask their screen
    lv_obj_style_t* styles;
    uint32_t style_cnt;
    lv_event_dsc_t* events;
    uint32_t event_cnt;
    lv_group_t* group;
    void* user_data;
    lv_area_t coords;
    int32_t scroll_x; // how far the content is moved left/up
    int32_t scroll_y;
    uint32_t flags;
    lv_state_t state;
    uint8_t scrollbar_mode;
    uint8_t scroll_snap_y;
    bool layout_dirty;
    bool being_deleted;
};

struct lv_event_t {
    lv_obj_t* current_target;
    lv_obj_t* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev; // events in flight, innermost first
    bool deleted;
    bool stop_processing;
};

extern const lv_obj_class_t lv_obj_class;

// ---- Classes and life cycle ----------------------------------------------------------------

// A NULL parent makes a screen of the default display.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
void lv_obj_class_init_obj(lv_obj_t* obj);
lv_obj_t* lv_obj_create(lv_obj_t* parent);
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_clean(lv_obj_t* obj);
bool lv_obj_is_valid(const lv_obj_t* obj);
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
// Negative ids count from the end; NULL when there is no such child.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t id);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

// ---- Events --------------------------------------------------------------------------------

void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
// Class handlers first (most derived, which calls lv_obj_event_base for its base), then the
// object's own callbacks in the order added.
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param);
// Runs the event handler of the nearest base of class_p that has one (NULL: of the target's own
// class). LV_RESULT_INVALID when the object was deleted meanwhile.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
lv_obj_t* lv_event_get_target(lv_event_t* e);
lv_obj_t* lv_event_get_current_target(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
// The scroll animation of a LV_EVENT_SCROLL_BEGIN (NULL for a jump).
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
lv_layer_t* lv_event_get_layer(lv_event_t* e);

// ---- Flags and states ----------------------------------------------------------------------

void lv_obj_add_flag(lv_obj_t* obj, uint32_t flag);
void lv_obj_remove_flag(lv_obj_t* obj, uint32_t flag);
bool lv_obj_has_flag(const lv_obj_t* obj, uint32_t flag);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);

// ---- Styles --------------------------------------------------------------------------------

void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
void lv_obj_set_local_style_prop(
    lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector);
// The value for the part in the object's current state; inherited text properties come from
// the parents; else the toolkit's default.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
int32_t lv_obj_get_style_width(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_height(const lv_obj_t* obj, lv_part_t part);
lv_flex_flow_t lv_obj_get_style_flex_flow(const lv_obj_t* obj, lv_part_t part);
const lv_font_t* lv_obj_get_style_text_font(const lv_obj_t* obj, lv_part_t part);
lv_color_t lv_obj_get_style_text_color(const lv_obj_t* obj, lv_part_t part);
lv_color_t lv_obj_get_style_bg_color(const lv_obj_t* obj, lv_part_t part);
lv_opa_t lv_obj_get_style_bg_opa(const lv_obj_t* obj, lv_part_t part);
void lv_obj_set_style_bg_color(lv_obj_t* obj, lv_color_t color, lv_style_selector_t selector);
void lv_obj_set_style_bg_opa(lv_obj_t* obj, lv_opa_t opa, lv_style_selector_t selector);
void lv_obj_set_style_text_color(lv_obj_t* obj, lv_color_t color, lv_style_selector_t selector);
void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t pad, lv_style_selector_t selector);
// Draw descriptors filled from the object's styles for a part.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* dsc);

// ---- Size, position and layout -------------------------------------------------------------

// Sizes are pixels (negative counts as 0), LV_PCT(p) of the parent's content box, or
// LV_SIZE_CONTENT.
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);
void lv_obj_set_flex_align(
    lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place, lv_flex_align_t track);
// Resolves sizes and positions of the object's screen now.
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_x(const lv_obj_t* obj); // relative to the parent
int32_t lv_obj_get_y(const lv_obj_t* obj);
// Marks the object's area for redrawing on its display.
void lv_obj_invalidate(const lv_obj_t* obj);

// ---- Scrolling -----------------------------------------------------------------------------

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
// Moves the content by (dx, dy): negative dy shows what lies further down.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim);
// As lv_obj_scroll_by, limited so that the content never leaves a gap.
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
// Content below / above the visible part, in pixels.
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
// Scrolls every scrollable parent so that the object is in view (snap rules apply).
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim);

// ---- Focus groups --------------------------------------------------------------------------

lv_group_t* lv_group_create(void);
void lv_group_delete(lv_group_t* group);
void lv_group_set_wrap(lv_group_t* group, bool wrap);
bool lv_group_get_wrap(lv_group_t* group);
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
uint32_t lv_group_get_obj_count(const lv_group_t* group);
// Edit mode: the focused object gets or loses LV_STATE_EDITED.
void lv_group_set_editing(lv_group_t* group, bool edit);

#ifdef __cplusplus
}
#endif
