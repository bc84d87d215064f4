// Sizes, positions and the flex layout. A change anywhere marks the object's screen; the whole
// screen is laid out again before it is drawn or when a program asks (lv_obj_update_layout).
// Sizes are resolved top-down (percentages of the parent's content box) and content sizes
// bottom-up from the children and the object's own content (LV_EVENT_GET_SELF_SIZE).
#include "lv_private.h"

// Turns style values into absolute screen coordinates kept in obj->coords. The setters store local
// styles and place nothing themselves; the work starts in lv_obj_layout_screen, which runs
// arrange_children from the screen downwards while the screen's dirty flag is up. For a child,
// measure works out a size, recursing through children_extent when a side follows its content, and
// arrange then stores the box and descends into that child. The coordinate getters read what the
// last layout stored and do not start one, so after a change lv_obj_update_layout has to come
// first.
static int32_t style_num(const lv_obj_t* obj, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, LV_PART_MAIN, prop).num;
}

static void set_num(lv_obj_t* obj, lv_style_prop_t prop, int32_t num) {
    lv_style_value_t v;
    v.num = num;
    lv_obj_set_local_style_prop(obj, prop, v, LV_PART_MAIN);
}

// Negative sizes count as 0; the special values (percent, content) are positive.
static int32_t sanitize(int32_t size) {
    return size < 0 ? 0 : size;
}

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    set_num(obj, LV_STYLE_WIDTH, sanitize(w));
    set_num(obj, LV_STYLE_HEIGHT, sanitize(h));
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    set_num(obj, LV_STYLE_WIDTH, sanitize(w));
}

void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    set_num(obj, LV_STYLE_HEIGHT, sanitize(h));
}

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    set_num(obj, LV_STYLE_X, x);
    set_num(obj, LV_STYLE_Y, y);
}

// Also switches the layout to flex, since arrange_children and children_extent read the flow only
// once is_flex holds.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    set_num(obj, LV_STYLE_FLEX_FLOW, flow);
    set_num(obj, LV_STYLE_LAYOUT, LV_LAYOUT_FLEX);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    set_num(obj, LV_STYLE_FLEX_GROW, grow);
    if (obj->parent)
        lv_obj_mark_layout_as_dirty(obj->parent);
}

void lv_obj_set_flex_align(
    lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place, lv_flex_align_t track) {
    (void)track;
    set_num(obj, LV_STYLE_FLEX_MAIN_PLACE, main_place);
    set_num(obj, LV_STYLE_FLEX_CROSS_PLACE, cross_place);
}

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    lv_obj_get_screen(obj)->layout_dirty = true;
}

bool lv_obj_is_layout_dirty(const lv_obj_t* screen) {
    return screen->layout_dirty;
}

// Children that fail this test take no room in a flex line, no gap and no part in a content size,
// yet arrange_children still gives them coordinates.
static bool in_layout(const lv_obj_t* child) {
    return !(child->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT));
}

static bool is_flex(const lv_obj_t* obj) {
    return style_num(obj, LV_STYLE_LAYOUT) == LV_LAYOUT_FLEX;
}

static bool is_row(const lv_obj_t* obj) {
    return style_num(obj, LV_STYLE_FLEX_FLOW) == LV_FLEX_FLOW_ROW;
}

// Percentages truncate and never go below 0: 50% of 101 gives 50. Plain pixels pass through
// unchanged, and so does the content marker, which measure replaces later.
static int32_t resolve(int32_t v, int32_t avail) {
    if (LV_COORD_IS_PCT(v)) {
        int32_t r = avail * LV_COORD_GET_PCT(v) / 100;
        return r < 0 ? 0 : r;
    }
    return v;
}

typedef struct {
    int32_t w;
    int32_t h;
} size2_t;

static size2_t measure(lv_obj_t* obj, int32_t avail_w, int32_t avail_h);

// The children's extent (with margins and gaps) inside a content box of cw × ch.
static size2_t children_extent(lv_obj_t* obj, int32_t cw, int32_t ch) {
    size2_t ext = {0, 0};
    bool flex = is_flex(obj);
    bool row = flex && is_row(obj);
    // The gap runs along the main axis: column padding for a row, row padding for a column.
    // Outside flex it is 0.
    int32_t gap_main = flex ? style_num(obj, row ? LV_STYLE_PAD_COLUMN : LV_STYLE_PAD_ROW) : 0;
    int32_t n = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (!in_layout(c))
            continue;
        size2_t s = measure(c, cw, ch);
        int32_t mw = s.w + style_num(c, LV_STYLE_MARGIN_LEFT) + style_num(c, LV_STYLE_MARGIN_RIGHT);
        int32_t mh = s.h + style_num(c, LV_STYLE_MARGIN_TOP) + style_num(c, LV_STYLE_MARGIN_BOTTOM);
        if (!flex) {
            // Without flex the children may overlap, so the extent is the furthest right and
            // bottom edge, offset included: x 20 with width 50 needs 70. Starting from 0, a child
            // at a negative offset cannot make it negative.
            mw += style_num(c, LV_STYLE_X);
            mh += style_num(c, LV_STYLE_Y);
            ext.w = mw > ext.w ? mw : ext.w;
            ext.h = mh > ext.h ? mh : ext.h;
        } else if (row) {
            // The main axis adds up and the cross axis takes the largest item. The gap goes before
            // each item but the first, so three items of 20 with a gap of 5 need 70.
            ext.w += mw + (n ? gap_main : 0);
            ext.h = mh > ext.h ? mh : ext.h;
        } else {
            ext.h += mh + (n ? gap_main : 0);
            ext.w = mw > ext.w ? mw : ext.w;
        }
        n++;
    }
    return ext;
}

// Returns the outer size, padding included and margins left out. It stores nothing in the object,
// so arrange_children can call it in both flex passes. Children are visited just when a side
// follows its content.
static size2_t measure(lv_obj_t* obj, int32_t avail_w, int32_t avail_h) {
    int32_t sw = lv_obj_get_style_width(obj, LV_PART_MAIN);
    int32_t sh = lv_obj_get_style_height(obj, LV_PART_MAIN);
    int32_t pl = style_num(obj, LV_STYLE_PAD_LEFT), pr = style_num(obj, LV_STYLE_PAD_RIGHT);
    int32_t pt = style_num(obj, LV_STYLE_PAD_TOP), pb = style_num(obj, LV_STYLE_PAD_BOTTOM);
    size2_t s = {resolve(sw, avail_w), resolve(sh, avail_h)};
    bool content_w = sw == LV_SIZE_CONTENT, content_h = sh == LV_SIZE_CONTENT;
    int32_t max_w = resolve(style_num(obj, LV_STYLE_MAX_WIDTH), avail_w);
    if (!content_w && s.w > max_w)
        s.w = max_w;
    if (content_w || content_h) {
        // A side that follows its content offers the children 0, because its size is not known
        // yet; a percentage child therefore counts as 0 there, which breaks the circle between
        // parent and child.
        int32_t cw = content_w ? 0 : s.w - pl - pr;
        int32_t ch = content_h ? 0 : s.h - pt - pb;
        size2_t ext = children_extent(obj, cw < 0 ? 0 : cw, ch < 0 ? 0 : ch);
        // The own content (a text, a picture) may wrap within the width it is given.
        lv_self_size_t self = {
            {0, 0}, content_w ? (max_w < LV_COORD_MAX ? max_w - pl - pr : -1) : cw};
        // The handler fills in self.size. Its width limit excludes padding: a fixed width of 120
        // with 10 on both sides offers 100, and a content width without a maximum offers -1. The
        // event can be sent several times in one layout.
        lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &self);
        if (content_w) {
            // The larger of own content and children wins; they are not added, since both start at
            // the same content corner.
            int32_t own = self.size.x > ext.w ? self.size.x : ext.w;
            s.w = own + pl + pr;
            if (s.w > max_w)
                s.w = max_w;
        }
        if (content_h) {
            int32_t own = self.size.y > ext.h ? self.size.y : ext.h;
            s.h = own + pt + pb;
        }
    }
    return s;
}

static void arrange(lv_obj_t* obj, int32_t x, int32_t y, int32_t w, int32_t h);

static void arrange_children(lv_obj_t* obj) {
    lv_area_t box;
    lv_obj_get_content_coords(obj, &box);
    int32_t cw = lv_area_get_width(&box), ch = lv_area_get_height(&box);
    if (cw < 0)
        cw = 0;
    if (ch < 0)
        ch = 0;
    // Scrolling is applied here, by shifting the origin of the children, so their stored coords
    // already include it and the object's own box stays put.
    int32_t ox = box.x1 - obj->scroll_x, oy = box.y1 - obj->scroll_y;
    if (!is_flex(obj)) {
        for (uint32_t i = 0; i < obj->child_cnt; i++) {
            lv_obj_t* c = obj->children[i];
            size2_t s = measure(c, cw, ch);
            arrange(c, ox + style_num(c, LV_STYLE_X), oy + style_num(c, LV_STYLE_Y), s.w, s.h);
        }
        return;
    }
    bool row = is_row(obj);
    int32_t gap = style_num(obj, row ? LV_STYLE_PAD_COLUMN : LV_STYLE_PAD_ROW);
    bool centre = style_num(obj, LV_STYLE_FLEX_CROSS_PLACE) == LV_FLEX_ALIGN_CENTER;
    int32_t main_avail = row ? cw : ch;
    // First pass: the fixed items' share of the main axis and the total grow.
    int32_t used = 0, grow_total = 0, n = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (!in_layout(c))
            continue;
        int32_t m = row ? style_num(c, LV_STYLE_MARGIN_LEFT) + style_num(c, LV_STYLE_MARGIN_RIGHT)
                        : style_num(c, LV_STYLE_MARGIN_TOP) + style_num(c, LV_STYLE_MARGIN_BOTTOM);
        // A grower adds just its margins and gap here; its main size comes from what is left. In a
        // row of 300 with gap 10, a fixed 80 and two growers, used is 100 and 200 remains.
        used += m + (n ? gap : 0);
        int32_t grow = style_num(c, LV_STYLE_FLEX_GROW);
        if (grow > 0) {
            grow_total += grow;
        } else {
            size2_t s = measure(c, cw, ch);
            used += row ? s.w : s.h;
        }
        n++;
    }
    int32_t free_space = main_avail - used;
    // When the fixed items overflow the line, growers get 0 and the items run past the end instead
    // of shrinking.
    if (free_space < 0)
        free_space = 0;
    int32_t pos = row ? ox : oy;
    int32_t grow_given = 0, grow_seen = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (!in_layout(c)) {
            // Placed at the content origin without moving pos, so the items around it close up as
            // if it were absent.
            size2_t s = measure(c, cw, ch);
            arrange(c, ox, oy, s.w, s.h);
            continue;
        }
        size2_t s = measure(c, cw, ch);
        int32_t grow = style_num(c, LV_STYLE_FLEX_GROW);
        if (grow > 0) {
            // Shares are differences of running totals, not separate divisions. With 200 free and
            // grows of 1 and 2, the first gets 200 * 1 / 3 = 66 and the second 200 * 3 / 3 - 66 =
            // 134.
            grow_seen += grow;
            // The last grower takes the rounding remainder, so the line is filled exactly.
            int32_t share = free_space * grow_seen / grow_total - grow_given;
            grow_given += share;
            if (row)
                s.w = share;
            else
                s.h = share;
        }
        int32_t ml = style_num(c, LV_STYLE_MARGIN_LEFT), mr = style_num(c, LV_STYLE_MARGIN_RIGHT);
        int32_t mt = style_num(c, LV_STYLE_MARGIN_TOP), mb = style_num(c, LV_STYLE_MARGIN_BOTTOM);
        if (row) {
            int32_t cy = oy + mt;
            if (centre)
                cy = oy + (ch - (s.h + mt + mb)) / 2 + mt;
            arrange(c, pos + ml, cy, s.w, s.h);
            pos += ml + s.w + mr + gap;
        } else {
            int32_t cx = ox + ml;
            if (centre)
                cx = ox + (cw - (s.w + ml + mr)) / 2 + ml;
            arrange(c, cx, pos + mt, s.w, s.h);
            pos += mt + s.h + mb + gap;
        }
    }
}

static void arrange(lv_obj_t* obj, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Areas include their last pixel, hence the -1; a width of 0 gives x2 = x1 - 1, which
    // lv_area_get_width turns back into 0.
    lv_area_t now = {x, y, x + w - 1, y + h - 1};
    lv_area_t old = obj->coords;
    bool moved = now.x1 != old.x1 || now.y1 != old.y1 || now.x2 != old.x2 || now.y2 != old.y2;
    if (moved) {
        // Invalidated twice, around the assignment, so that both the place it leaves and the place
        // it takes are redrawn.
        lv_obj_invalidate(obj);
        obj->coords = now;
        lv_obj_invalidate(obj);
        if (lv_area_get_width(&old) != w || lv_area_get_height(&old) != h) {
            // Handlers get the previous area and already see the new coords. On any result but
            // LV_RESULT_OK the object is not touched again, nor are its children.
            if (lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old) != LV_RESULT_OK)
                return;
        }
    }
    // Runs even when the box did not change, because a child's own styles may have.
    arrange_children(obj);
}

void lv_obj_layout_screen(lv_obj_t* screen) {
    // Size-changed handlers may change styles again; a few rounds settle any sane tree.
    for (int round = 0; round < 8 && screen->layout_dirty; round++) {
        // Cleared before the pass, so a mark set by a handler during it survives and brings
        // another round. The screen itself is not arranged; it keeps the coords it has.
        screen->layout_dirty = false;
        arrange_children(screen);
    }
}

void lv_obj_update_layout(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_obj_layout_screen(lv_obj_get_screen(obj));
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    *coords = obj->coords;
}

int32_t lv_obj_get_width(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords);
}

int32_t lv_obj_get_height(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords);
}

// Measured from the parent's outer edge, so it includes the parent's padding and scroll offset and
// can differ from the x given to lv_obj_set_pos.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    return obj->parent ? obj->coords.x1 - obj->parent->coords.x1 : obj->coords.x1;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    return obj->parent ? obj->coords.y1 - obj->parent->coords.y1 : obj->coords.y1;
}

// Padding wider than the object gives an area with x2 below x1; arrange_children turns the
// negative width or height into 0.
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    area->x1 = obj->coords.x1 + style_num(obj, LV_STYLE_PAD_LEFT);
    area->y1 = obj->coords.y1 + style_num(obj, LV_STYLE_PAD_TOP);
    area->x2 = obj->coords.x2 - style_num(obj, LV_STYLE_PAD_RIGHT);
    area->y2 = obj->coords.y2 - style_num(obj, LV_STYLE_PAD_BOTTOM);
}

// An absolute y, not a height, and it moves with scrolling as the children's coords do. A child
// ending at 49 with margin 5 and bottom padding 10 gives 64. Without laid-out children it is the
// row above the object plus the padding.
int32_t lv_obj_get_content_bottom(const lv_obj_t* obj) {
    int32_t bottom = obj->coords.y1 - 1;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* c = obj->children[i];
        if (!in_layout(c))
            continue;
        int32_t b = c->coords.y2 + style_num(c, LV_STYLE_MARGIN_BOTTOM);
        bottom = b > bottom ? b : bottom;
    }
    return bottom + style_num(obj, LV_STYLE_PAD_BOTTOM);
}
