// The toolkit's PNG decoder (and its zlib decoder) over arbitrary files. Whatever the input, the
// decoder returns either nothing or a buffer of the size its header gives, and never reads or
// writes outside what it was given (the sanitizers judge).
#include <lvgl.h>

#include <cstdio>
#include <cstdlib>

// The toolkit's OS layer, as far as decoding needs it: nothing runs on other threads here.
extern "C" {
lv_result_t
lv_thread_init(lv_thread_t*, const char*, lv_thread_prio_t, void (*)(void*), size_t, void*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_delete(lv_thread_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_init(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_unlock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_delete(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_init(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_wait(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
void lv_os_crash(const char* message) {
    fprintf(stderr, "toolkit crash: %s\n", message);
    abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lv_draw_buf_t* buf = lv_png_decode(data, (uint32_t)size);
    if (buf) {
        if (buf->header.cf != LV_COLOR_FORMAT_ARGB8888 || buf->header.w == 0 ||
            buf->header.h == 0 || buf->data_size != buf->header.w * buf->header.h * 4u)
            abort();
        // Every pixel is readable.
        volatile uint32_t sum = 0;
        for (uint32_t i = 0; i < buf->data_size; i++)
            sum = sum + buf->data[i];
        lv_draw_buf_destroy(buf);
    }
    return 0;
}
