// Images: pixels from a draw buffer / image descriptor, or a PNG file read through a drive.
#include <string.h>

#include "lv_private.h"

// Larger files are refused rather than read whole into the heap.
#define LV_IMAGE_FILE_MAX (256u * 1024u)

static void image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void image_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = NULL,
    .destructor_cb = image_destructor,
    .event_cb = image_event,
    .user_data = NULL,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = 0,
};

static bool is_path(const void* src) {
    return ((const uint8_t*)src)[0] != LV_IMAGE_HEADER_MAGIC;
}

static void release(lv_image_t* img) {
    if (img->src && is_path(img->src))
        lv_free((void*)img->src);
    lv_draw_buf_destroy(img->decoded);
    img->src = NULL;
    img->decoded = NULL;
    img->shown = NULL;
}

static void image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    release((lv_image_t*)obj);
}

static void image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    const lv_draw_buf_t* shown = ((lv_image_t*)obj)->shown;
    if (!shown)
        return;
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        lv_self_size_t* self = (lv_self_size_t*)lv_event_get_param(e);
        if ((int32_t)shown->header.w > self->size.x)
            self->size.x = (int32_t)shown->header.w;
        if ((int32_t)shown->header.h > self->size.y)
            self->size.y = (int32_t)shown->header.h;
    } else if (e->code == LV_EVENT_DRAW_MAIN) {
        lv_draw_image_dsc_t dsc;
        lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
        dsc.src = shown;
        lv_area_t box;
        lv_obj_get_content_coords(obj, &box);
        box.x2 = box.x1 + (int32_t)shown->header.w - 1;
        box.y2 = box.y1 + (int32_t)shown->header.h - 1;
        lv_draw_image(lv_event_get_layer(e), &dsc, &box);
    }
}

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static lv_draw_buf_t* load_file(const char* path) {
    lv_fs_file_t f;
    if (lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        LV_LOG_WARN("image %s: cannot open", path);
        return NULL;
    }
    lv_draw_buf_t* decoded = NULL;
    uint32_t size = 0;
    if (lv_fs_seek(&f, 0, LV_FS_SEEK_END) == LV_FS_RES_OK &&
        lv_fs_tell(&f, &size) == LV_FS_RES_OK &&
        lv_fs_seek(&f, 0, LV_FS_SEEK_SET) == LV_FS_RES_OK) {
        if (size == 0 || size > LV_IMAGE_FILE_MAX) {
            LV_LOG_WARN("image %s: size %lu refused", path, (unsigned long)size);
        } else {
            uint8_t* data = (uint8_t*)lv_malloc(size);
            uint32_t got = 0;
            if (lv_fs_read(&f, data, size, &got) == LV_FS_RES_OK && got == size)
                decoded = lv_png_decode(data, size);
            else
                LV_LOG_WARN("image %s: read failed", path);
            lv_free(data);
            if (!decoded)
                LV_LOG_WARN("image %s: not a usable PNG", path);
        }
    }
    lv_fs_close(&f);
    return decoded;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_image_class), "lv: not an image");
    lv_image_t* img = (lv_image_t*)obj;
    if (src == img->src && src)
        return;
    lv_obj_invalidate(obj);
    release(img);
    if (src && is_path(src)) {
        img->src = lv_strdup((const char*)src);
        img->decoded = load_file((const char*)src);
        img->shown = img->decoded;
    } else if (src) {
        img->src = src;
        img->shown = (const lv_draw_buf_t*)src;
    }
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) {
    return ((lv_image_t*)obj)->src;
}
