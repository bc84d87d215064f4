// Draw buffers, draw tasks and the render thread "swdraw".
//
// A layer's tasks are handed to the render thread as one batch; the caller (which holds the
// global lock, so batches never overlap) sleeps until the thread signals that the batch is done.
#include <string.h>

#include "lv_private.h"

// Queues drawing requests on a layer and has them rendered by a single worker thread. The
// lv_draw_* calls clip a request, copy its descriptor and append it to the layer's list, touching
// no pixels. lv_draw_layer_render then passes the layer through the shared unit, waits, and frees
// the tasks. lv_draw_init must have started the thread before that, or the wait would not end.
#define LV_DRAW_THREAD_STACK 4096

typedef struct {
    lv_thread_t thread;
    lv_thread_sync_t job_ready;
    lv_thread_sync_t job_done;
    // Serves as both mailbox and completion flag: non-NULL from hand-over until the thread has
    // finished with the layer.
    lv_layer_t* volatile job;
    volatile uint32_t batches;
} lv_draw_sw_unit_t;

static lv_draw_sw_unit_t sw_unit;

uint32_t lv_color_format_get_size(lv_color_format_t cf) {
    switch (cf) {
    case LV_COLOR_FORMAT_L8:
        return 1;
    case LV_COLOR_FORMAT_RGB888:
        return 3;
    case LV_COLOR_FORMAT_ARGB8888:
        return 4;
    default:
        return 0;
    }
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    uint32_t px = lv_color_format_get_size(cf);
    // These limits also keep the arithmetic within 32 bits, since 65535 * 65535 still fits.
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || px == 0) {
        LV_LOG_ERROR(
            "draw buffer %lux%lu format %d refused", (unsigned long)w, (unsigned long)h, (int)cf);
        return NULL;
    }
    if (stride == LV_STRIDE_AUTO)
        stride = w * px;
    // Refused without a log line. The stride limit restricts width more than the check above:
    // ARGB8888 stops at 16383 pixels (65532 bytes) and RGB888 at 21845.
    if (stride < w * px || stride > 0xFFFF)
        return NULL;
    lv_draw_buf_t* buf = (lv_draw_buf_t*)lv_malloc_zeroed(sizeof(lv_draw_buf_t));
    buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    buf->header.cf = cf;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = stride;
    buf->data_size = stride * h;
    buf->unaligned_data = lv_malloc_zeroed(buf->data_size);
    buf->data = (uint8_t*)buf->unaligned_data;
    return buf;
}

void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area) {
    LV_ASSERT_NULL(draw_buf);
    lv_area_t all = {0, 0, (int32_t)draw_buf->header.w - 1, (int32_t)draw_buf->header.h - 1};
    lv_area_t a = all;
    if (area && !lv_area_intersect(&a, area, &all))
        return;
    uint32_t px = lv_color_format_get_size((lv_color_format_t)draw_buf->header.cf);
    for (int32_t y = a.y1; y <= a.y2; y++) {
        // Cleared row by row, because the stride may be longer than the pixels and the area may be
        // narrower than the buffer.
        memset(
            draw_buf->data + (uint32_t)y * draw_buf->header.stride + (uint32_t)a.x1 * px,
            0,
            (uint32_t)lv_area_get_width(&a) * px);
    }
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if (!draw_buf)
        return;
    lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    // The border is opaque but has width 0, so it stays invisible until a width is set.
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    // Text and font are left NULL, and lv_draw_label ignores the descriptor until both are set.
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
}

static lv_draw_task_t*
add_task(lv_layer_t* layer, lv_draw_task_type_t type, const lv_area_t* coords) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(coords);
    lv_area_t clip;
    if (!lv_area_intersect(&clip, coords, &layer->_clip_area))
        return NULL;
    lv_draw_task_t* t = (lv_draw_task_t*)lv_malloc_zeroed(sizeof(lv_draw_task_t));
    t->type = type;
    // The full area is kept beside the clipped one because the rasterisers derive corners, text
    // origin and image offset from it. The clip is fixed at queue time, so later changes to the
    // layer's clip affect only later tasks.
    t->area = *coords;
    t->clip_area = clip;
    if (layer->draw_task_tail)
        layer->draw_task_tail->next = t;
    else
        layer->draw_task_head = t;
    layer->draw_task_tail = t;
    return t;
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    LV_ASSERT_NULL(dsc);
    if (dsc->bg_opa == 0 && (dsc->border_opa == 0 || dsc->border_width <= 0))
        return;
    lv_draw_task_t* t = add_task(layer, LV_DRAW_TASK_TYPE_RECT, coords);
    if (t)
        t->dsc.rect = *dsc;
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    LV_ASSERT_NULL(dsc);
    if (!dsc->text || !dsc->font || dsc->opa == 0)
        return;
    lv_draw_task_t* t = add_task(layer, LV_DRAW_TASK_TYPE_LABEL, coords);
    if (!t)
        return;
    t->dsc.label = *dsc;
    // The caller's text may be gone by the time the task is rendered.
    uint32_t n = dsc->text_length ? dsc->text_length : (uint32_t)strlen(dsc->text);
    char* copy = (char*)lv_malloc(n + 1);
    memcpy(copy, dsc->text, n);
    copy[n] = 0;
    t->dsc.label.text = copy;
    t->dsc.label.text_length = n;
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    LV_ASSERT_NULL(dsc);
    if (!dsc->src || dsc->opa == 0)
        return;
    lv_draw_task_t* t = add_task(layer, LV_DRAW_TASK_TYPE_IMAGE, coords);
    // Only the descriptor is copied, so unlike label text the source pixels must stay alive and
    // unchanged until the layer is rendered.
    if (t)
        t->dsc.image = *dsc;
}

bool lv_draw_layer_has_tasks(const lv_layer_t* layer) {
    return layer->draw_task_head != NULL;
}

void lv_draw_task_free_all(lv_layer_t* layer) {
    lv_draw_task_t* t = layer->draw_task_head;
    while (t) {
        // Read before the task is freed. Label tasks also own their text copy, which goes with
        // them.
        lv_draw_task_t* next = t->next;
        if (t->type == LV_DRAW_TASK_TYPE_LABEL)
            lv_free((void*)t->dsc.label.text);
        lv_free(t);
        t = next;
    }
    layer->draw_task_head = NULL;
    layer->draw_task_tail = NULL;
}

static void render_batch(lv_layer_t* layer) {
    // Tasks run in the order they were queued, so later ones paint over earlier ones.
    for (lv_draw_task_t* t = layer->draw_task_head; t; t = t->next) {
        switch (t->type) {
        case LV_DRAW_TASK_TYPE_RECT:
            lv_draw_sw_rect(layer, t);
            break;
        case LV_DRAW_TASK_TYPE_LABEL:
            lv_draw_sw_label(layer, t);
            break;
        case LV_DRAW_TASK_TYPE_IMAGE:
            lv_draw_sw_image(layer, t);
            break;
        }
    }
}

static void render_thread(void* user_data) {
    lv_draw_sw_unit_t* unit = (lv_draw_sw_unit_t*)user_data;
    for (;;) {
        lv_thread_sync_wait(&unit->job_ready);
        lv_layer_t* layer = unit->job;
        if (layer) {
            render_batch(layer);
            // Cleared before the signal, since the waiting caller tests this field when it wakes;
            // the other way round it could go back to sleep with no further signal coming. The
            // thread must not touch the layer after this, because the caller frees its tasks.
            unit->job = NULL;
            unit->batches = unit->batches + 1;
            lv_thread_sync_signal(&unit->job_done);
        }
    }
}

void lv_draw_init(void) {
    // The unit is cleared and both sync objects are set up before the thread starts, as it waits
    // on job_ready straight away.
    memset(&sw_unit, 0, sizeof(sw_unit));
    lv_thread_sync_init(&sw_unit.job_ready);
    lv_thread_sync_init(&sw_unit.job_done);
    lv_thread_init(
        &sw_unit.thread,
        "swdraw",
        LV_THREAD_PRIO_HIGH,
        render_thread,
        LV_DRAW_THREAD_STACK,
        &sw_unit);
}

void lv_draw_layer_render(lv_layer_t* layer) {
    LV_ASSERT_NULL(layer);
    if (!layer->draw_task_head)
        return;
    // Stored before the signal so that the woken thread finds the job. An empty layer never gets
    // here and is not counted as a batch.
    sw_unit.job = layer;
    lv_thread_sync_signal(&sw_unit.job_ready);
    // A spurious wake-up (a signal left from an earlier use) finds the job still there.
    while (sw_unit.job)
        lv_thread_sync_wait(&sw_unit.job_done);
    lv_draw_task_free_all(layer);
}

uint32_t lv_draw_get_render_count(void) {
    return sw_unit.batches;
}
