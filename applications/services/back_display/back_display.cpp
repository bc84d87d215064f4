// The back display service: frame hand-over between the GUI thread and the service thread, the
// frame-sync-gated write, and the contrast and sleep properties.
#include "back_display.h"

// The GUI declares the calls it makes of this service; including it here makes the compiler hold
// both declarations to one signature.
#include <services/gui/gui_display_api.h>

#include <drivers/ssd1320/ssd1320.h>
#include <hal/gpio/kova_hal_gpio_pins.h>
#include <kova/core/check.h>
#include <kova/core/event_loop.h>
#include <kova/core/mutex.h>
#include <kova/core/pubsub.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <services/display_brightness/display_brightness.h>
#include <stdlib.h>
#include <string.h>

typedef enum {
    BackDisplayEventFrame = 0x01,
    BackDisplayEventFrameSync = 0x02,
    BackDisplayEventContrast = 0x04,
    BackDisplayEventStoreBrightness = 0x08,
    BackDisplayEventSleep = 0x10,
} BackDisplayEvent;

struct BackDisplaySrv {
    KovaEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_BYTES];
    KovaMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool dirty;
    KovaPubSub* light_sensor_events;
    KovaMutex* property_mutex;
    uint8_t sensor_contrast;
    int brightness_override;
    uint32_t sleep_holders;
};

uint32_t back_display_get_width(void) {
    return SSD1320_WIDTH;
}

uint32_t back_display_get_height(void) {
    return SSD1320_HEIGHT;
}

static void back_display_apply_contrast(BackDisplaySrv* back_display) {
    ssd1320_set_contrast(
        back_display->brightness_override == DISPLAY_BRIGHTNESS_AUTO
            ? back_display->sensor_contrast
            : back_display_contrast_from_brightness(back_display->brightness_override));
}

static void back_display_event_callback(uint32_t events, void* context) {
    kova_check(context);
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(context);
    if (events & BackDisplayEventFrame) {
        kova_check(
            kova_mutex_acquire(back_display->buffers_mutex, KovaWaitForever) == KovaStatusOk);
        uint8_t* ready = back_display->draw_buffer;
        back_display->draw_buffer = back_display->send_buffer;
        back_display->send_buffer = ready;
        back_display->dirty = true;
        kova_check(kova_mutex_release(back_display->buffers_mutex) == KovaStatusOk);
    }
    // The write starts right after the controller began a new scan, so it finishes long before
    // the scan reaches rows it has not yet written.
    if ((events & BackDisplayEventFrameSync) && back_display->dirty) {
        ssd1320_draw(back_display->send_buffer);
        back_display->dirty = false;
    }
    kova_check(kova_mutex_acquire(back_display->property_mutex, KovaWaitForever) == KovaStatusOk);
    if (events & BackDisplayEventContrast)
        back_display_apply_contrast(back_display);
    if (events & BackDisplayEventSleep)
        ssd1320_sleep_mode(back_display->sleep_holders != 0);
    if (events & BackDisplayEventStoreBrightness)
        display_brightness_store(back_display->brightness_override);
    kova_check(kova_mutex_release(back_display->property_mutex) == KovaStatusOk);
}

static void back_display_frame_sync_isr(void* context) {
    kova_check(context);
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(context);
    kova_event_loop_set_custom_event(back_display->event_loop, BackDisplayEventFrameSync);
}

void back_display_draw(BackDisplaySrv* back_display, uint8_t* frame) {
    kova_check(back_display);
    kova_check(frame);
    kova_check(kova_mutex_acquire(back_display->buffers_mutex, KovaWaitForever) == KovaStatusOk);
    back_display_pack(frame, back_display->draw_buffer);
    kova_check(kova_mutex_release(back_display->buffers_mutex) == KovaStatusOk);
    kova_event_loop_set_custom_event(back_display->event_loop, BackDisplayEventFrame);
}

static void back_display_lock_properties(BackDisplaySrv* back_display) {
    kova_check(back_display);
    kova_check(kova_mutex_acquire(back_display->property_mutex, KovaWaitForever) == KovaStatusOk);
}

// Releases the properties and asks the service thread to apply what changed.
static void back_display_unlock_properties(BackDisplaySrv* back_display, uint32_t events) {
    kova_check(kova_mutex_release(back_display->property_mutex) == KovaStatusOk);
    kova_event_loop_set_custom_event(back_display->event_loop, events);
}

void back_display_set_brightness(BackDisplaySrv* back_display, int brightness) {
    back_display_lock_properties(back_display);
    back_display->brightness_override = brightness;
    back_display_unlock_properties(
        back_display, BackDisplayEventContrast | BackDisplayEventStoreBrightness);
}

void back_display_set_light_level(BackDisplaySrv* back_display, uint32_t level) {
    back_display_lock_properties(back_display);
    back_display->sensor_contrast = back_display_contrast_from_sensor(level);
    back_display_unlock_properties(back_display, BackDisplayEventContrast);
}

void back_display_sleep_acquire(BackDisplaySrv* back_display) {
    back_display_lock_properties(back_display);
    back_display->sleep_holders++;
    back_display_unlock_properties(back_display, BackDisplayEventSleep);
}

void back_display_sleep_release(BackDisplaySrv* back_display) {
    back_display_lock_properties(back_display);
    kova_check(back_display->sleep_holders > 0);
    back_display->sleep_holders--;
    back_display_unlock_properties(back_display, BackDisplayEventSleep);
}

static BackDisplaySrv* back_display_alloc(void) {
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(malloc(sizeof(BackDisplaySrv)));
    kova_check(back_display);
    back_display->event_loop = kova_event_loop_alloc();
    back_display->buffers_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    back_display->send_buffer = back_display->data[0];
    back_display->draw_buffer = back_display->data[1];
    back_display->dirty = false;
    back_display->light_sensor_events = kova_pubsub_alloc();
    back_display->property_mutex = kova_mutex_alloc(KovaMutexTypeNormal);

    back_display->brightness_override = display_brightness_load();
    back_display->sensor_contrast = back_display_contrast_from_sensor(0);

    kova_event_loop_set_custom_event_callback(
        back_display->event_loop, back_display_event_callback, back_display);
    ssd1320_init();
    back_display_apply_contrast(back_display);

    kova_hal_gpio_init(
        &gpio_back_display_fr,
        KovaHalGpioModeInterruptRise,
        KovaHalGpioPullNo,
        KovaHalGpioSpeedLow);
    kova_hal_gpio_add_int_callback(
        &gpio_back_display_fr, back_display_frame_sync_isr, back_display);

    kova_thread_set_current_priority(KovaThreadPriorityHigh);
    kova_record_create(RECORD_BACK_DISPLAY, back_display);
    return back_display;
}

int32_t back_display_srv(void* argument) {
    (void)argument;
    BackDisplaySrv* back_display = back_display_alloc();
    kova_event_loop_run(back_display->event_loop);
    return 0;
}
