// The software rasterisers: rectangles (background, border, radius), text in 1-bit fonts and
// images. Integer arithmetic only, no anti-aliasing, so results are exact and repeatable.
#include "lv_private.h"

// Turns one queued task at a time into pixels of the layer's buffer. Each rasteriser walks the
// part left by the task's clip area, works out colour and opacity there, and passes both to
// lv_draw_sw_blend_pixel, which does the bounds check and the format-specific write. Shapes are
// placed from the task's full area, so a clipped redraw gives the same pixels as a complete one.
// Blending rounds to the nearest value and leaves the colour exact at opacity 0 and 255.
static inline uint8_t mix(uint8_t src, uint8_t dst, lv_opa_t opa) {
    return (uint8_t)((src * opa + dst * (255 - opa) + 127) / 255);
}

// Coordinates are the layer's; subtracting the buffer area's corner gives the position in the
// buffer, and anything outside is ignored. The clip area is not checked here, so callers must do
// that. White at opacity 128 over black gives (255 * 128 + 127) / 255 = 128.
void lv_draw_sw_blend_pixel(
    lv_layer_t* layer, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    if (opa == 0)
        return;
    lv_draw_buf_t* buf = layer->draw_buf;
    int32_t bx = x - layer->buf_area.x1, by = y - layer->buf_area.y1;
    if (bx < 0 || by < 0 || bx >= (int32_t)buf->header.w || by >= (int32_t)buf->header.h)
        return;
    uint8_t* p = buf->data + (uint32_t)by * buf->header.stride;
    switch (buf->header.cf) {
    case LV_COLOR_FORMAT_L8:
        p += bx;
        p[0] = mix(lv_color_luminance(color), p[0], opa);
        break;
    case LV_COLOR_FORMAT_RGB888:
        p += bx * 3;
        // Bytes are stored blue, green, red; lv_draw_sw_image reads them in the same order.
        p[0] = mix(color.blue, p[0], opa);
        p[1] = mix(color.green, p[1], opa);
        p[2] = mix(color.red, p[2], opa);
        break;
    case LV_COLOR_FORMAT_ARGB8888:
        p += bx * 4;
        p[0] = mix(color.blue, p[0], opa);
        p[1] = mix(color.green, p[1], opa);
        p[2] = mix(color.red, p[2], opa);
        // Coverage adds up without passing 255: opacity 128 over a stored alpha of 128 gives 128 +
        // 63 = 191.
        p[3] = (uint8_t)(opa + p[3] * (255 - opa) / 255);
        break;
    default:
        break;
    }
}

void lv_draw_sw_fill(lv_layer_t* layer, const lv_area_t* area, lv_color_t color, lv_opa_t opa) {
    for (int32_t y = area->y1; y <= area->y2; y++) {
        for (int32_t x = area->x1; x <= area->x2; x++)
            lv_draw_sw_blend_pixel(layer, x, y, color, opa);
    }
}

// Whether pixel (x, y) lies inside `a` with corners rounded by radius r (pixel centres tested).
static bool inside_rounded(const lv_area_t* a, int32_t r, int32_t x, int32_t y) {
    if (x < a->x1 || x > a->x2 || y < a->y1 || y > a->y2)
        return false;
    if (r <= 0)
        return true;
    int32_t cx, cy;
    if (x < a->x1 + r)
        cx = a->x1 + r;
    else if (x > a->x2 - r)
        cx = a->x2 - r + 1;
    else
        return true;
    if (y < a->y1 + r)
        cy = a->y1 + r;
    else if (y > a->y2 - r)
        cy = a->y2 - r + 1;
    else
        return true;
    // Doubled coordinates keep the pixel centre (x + 1/2) an integer.
    int32_t dx = 2 * x + 1 - 2 * cx, dy = 2 * y + 1 - 2 * cy;
    // Both sides are doubled, hence 4 * r * r. With r = 4 and corner centre (4,4), pixel (0,0)
    // gives 49 + 49 = 98 > 64 and is outside, while (1,1) gives 25 + 25 = 50 and is inside.
    return dx * dx + dy * dy <= 4 * r * r;
}

static int32_t clamp_radius(const lv_area_t* a, int32_t r) {
    int32_t w = lv_area_get_width(a), h = lv_area_get_height(a);
    // Half the shorter side is the limit, so opposite corners cannot overlap: a 20x9 box asked for
    // radius 100 gets 4.
    int32_t m = (w < h ? w : h) / 2;
    return r < 0 ? 0 : r > m ? m : r;
}

static lv_opa_t scale(lv_opa_t a, lv_opa_t b) {
    return (lv_opa_t)((a * b + 127) / 255);
}

void lv_draw_sw_rect(lv_layer_t* layer, const lv_draw_task_t* task) {
    const lv_draw_rect_dsc_t* d = &task->dsc.rect;
    const lv_area_t* a = &task->area;
    int32_t r = clamp_radius(a, d->radius);
    lv_area_t inner = *a;
    int32_t bw = d->border_width > 0 && d->border_opa ? d->border_width : 0;
    if (bw) {
        if (d->border_side & LV_BORDER_SIDE_LEFT)
            inner.x1 += bw;
        if (d->border_side & LV_BORDER_SIDE_RIGHT)
            inner.x2 -= bw;
        if (d->border_side & LV_BORDER_SIDE_TOP)
            inner.y1 += bw;
        if (d->border_side & LV_BORDER_SIDE_BOTTOM)
            inner.y2 -= bw;
    }
    // Reducing the radius by the border width keeps the two curves concentric, so the border is
    // equally thick round a corner with both sides drawn.
    int32_t inner_r = r - bw > 0 ? r - bw : 0;
    lv_opa_t bg = d->bg_opa, border = d->border_opa;
    const lv_area_t* c = &task->clip_area;
    for (int32_t y = c->y1; y <= c->y2; y++) {
        for (int32_t x = c->x1; x <= c->x2; x++) {
            if (!inside_rounded(a, r, x, y))
                continue;
            // A border wider than the box leaves the inner area empty, and then every pixel counts
            // as border: 10 wide with borders of 6 gives x from 6 to 3.
            bool in_inner = inner.x1 <= inner.x2 && inner.y1 <= inner.y2 &&
                            inside_rounded(&inner, inner_r, x, y);
            // Each pixel gets either border or background, never both, so a translucent border
            // shows what was there before and not the background colour.
            if (bw && !in_inner)
                lv_draw_sw_blend_pixel(layer, x, y, d->border_color, border);
            else
                lv_draw_sw_blend_pixel(layer, x, y, d->bg_color, bg);
        }
    }
}

static void draw_glyph(
    lv_layer_t* layer,
    const lv_area_t* clip,
    const lv_font_t* font,
    uint32_t letter,
    int32_t pen_x,
    int32_t line_y,
    lv_color_t color,
    lv_opa_t opa) {
    lv_font_glyph_dsc_t g;
    if (!lv_font_get_glyph_dsc(font, &g, letter, 0) || g.box_w == 0)
        return;
    const uint8_t* bitmap = g.resolved_font->get_glyph_bitmap(&g);
    // The baseline lies base_line above the bottom of the line, and ofs_y lifts the box from it.
    // Line height 16, base_line 3, box height 10 and ofs_y 0 at line_y 100 give top = 103. The
    // label font's metrics are used even if another font supplies the glyph, so they share a
    // baseline.
    int32_t top = line_y + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
    int32_t left = pen_x + g.ofs_x;
    for (int32_t r = 0; r < g.box_h; r++) {
        int32_t y = top + r;
        if (y < clip->y1 || y > clip->y2)
            continue;
        for (int32_t col = 0; col < g.box_w; col++) {
            int32_t x = left + col;
            if (x >= clip->x1 && x <= clip->x2 && lv_font_glyph_pixel(&g, bitmap, col, r))
                lv_draw_sw_blend_pixel(layer, x, y, color, opa);
        }
    }
}

void lv_draw_sw_label(lv_layer_t* layer, const lv_draw_task_t* task) {
    const lv_draw_label_dsc_t* d = &task->dsc.label;
    const lv_font_t* font = d->font;
    int32_t x0 = task->area.x1 + d->ofs_x;
    int32_t y = task->area.y1 + d->ofs_y;
    // The value -1 stands for no width limit; otherwise lines are fitted to the full area, so
    // clipping does not change where they break.
    int32_t max_w = (d->flag & LV_TEXT_FLAG_EXPAND) ? -1 : lv_area_get_width(&task->area);
    const char* text = d->text;
    uint32_t left = d->text_length;
    // Stops at the first line starting below the clip. Lines above it are still measured, since
    // the text position depends on them. The line breaker must consume at least one byte per call,
    // or this loop would not end.
    while (left && y <= task->clip_area.y2) {
        int32_t width;
        uint32_t n = lv_text_get_next_line(text, left, font, d->letter_space, max_w, &width);
        int32_t pen = x0;
        uint32_t i = 0;
        while (i < n) {
            uint32_t letter = lv_text_utf8_next(text, n, &i);
            // Line-end characters belong to the consumed bytes but neither draw nor move the pen.
            if (letter == '\n' || letter == '\r')
                continue;
            draw_glyph(layer, &task->clip_area, font, letter, pen, y, d->color, d->opa);
            lv_font_glyph_dsc_t g;
            lv_font_get_glyph_dsc(font, &g, letter, 0);
            pen += g.adv_w + d->letter_space;
        }
        text += n;
        left -= n;
        y += font->line_height + d->line_space;
    }
}

void lv_draw_sw_image(lv_layer_t* layer, const lv_draw_task_t* task) {
    const lv_draw_image_dsc_t* d = &task->dsc.image;
    const lv_draw_buf_t* src = d->src;
    uint32_t px = lv_color_format_get_size((lv_color_format_t)src->header.cf);
    const lv_area_t* c = &task->clip_area;
    for (int32_t y = c->y1; y <= c->y2; y++) {
        int32_t sy = y - task->area.y1;
        // Pixels outside the source are left as they were; the image is neither stretched nor
        // repeated.
        if (sy < 0 || sy >= (int32_t)src->header.h)
            continue;
        const uint8_t* row = src->data + (uint32_t)sy * src->header.stride;
        for (int32_t x = c->x1; x <= c->x2; x++) {
            int32_t sx = x - task->area.x1;
            if (sx < 0 || sx >= (int32_t)src->header.w)
                continue;
            const uint8_t* p = row + (uint32_t)sx * px;
            lv_color_t color;
            lv_opa_t alpha = LV_OPA_COVER;
            if (px == 1) {
                color = lv_color_make(p[0], p[0], p[0]);
            } else {
                color = lv_color_make(p[2], p[1], p[0]);
                if (px == 4)
                    alpha = p[3];
            }
            // Recolouring changes only the colour, so transparent parts of the source stay
            // transparent.
            if (d->recolor_opa) {
                color.red = mix(d->recolor.red, color.red, d->recolor_opa);
                color.green = mix(d->recolor.green, color.green, d->recolor_opa);
                color.blue = mix(d->recolor.blue, color.blue, d->recolor_opa);
            }
            lv_draw_sw_blend_pixel(layer, x, y, color, scale(alpha, d->opa));
        }
    }
}
