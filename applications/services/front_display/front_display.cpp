// The front display service: one message at a time on its own thread; at most one frame in
// flight, the newest frame waiting in last_frame.
#include "front_display.h"

// The GUI declares the calls it makes of this service; including it here makes the compiler hold
// both declarations to one signature.
#include <services/gui/gui_display_api.h>

#include "front_display_driver.h"
#include "led_driver.h"

#include <hal/display/kova_hal_display.h>
#include <kova/core/check.h>
#include <kova/core/event_flag.h>
#include <kova/core/event_loop.h>
#include <kova/core/log.h>
#include <kova/core/message_queue.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <services/display_brightness/display_brightness.h>
#include <services/power/power_service/power.h>
#include <stdlib.h>
#include <string.h>

#define TAG "FrontDisplaySrv"
#define FRONT_DISPLAY_QUEUE_SIZE 8u
#define FRONT_DISPLAY_API_LOCK_DONE 0x1u

typedef struct {
    KovaEventFlag* api_lock;
    uint8_t type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    int brightness_override;
    Power* power;
    KovaEventLoop* event_loop;
    KovaMessageQueue* message_queue;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_BYTES];
};

static uint32_t front_display_current_brightness(const FrontDisplaySrv* fd) {
    return front_display_brightness(fd->brightness_override, fd->sensor_level);
}

// Interrupt context: no waiting; a full queue means the service has stopped serving.
static void front_display_post(FrontDisplaySrv* fd, FrontDisplayMessageType type) {
    FrontDisplayMessage message = {};
    message.type = (uint8_t)type;
    kova_check(kova_message_queue_put(fd->message_queue, &message, 0) == KovaStatusOk);
}

static void front_display_update_done(void* context) {
    front_display_post(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

static void front_display_power_line_isr(void* context) {
    FrontDisplaySrv* fd = static_cast<FrontDisplaySrv*>(context);
    front_display_post(
        fd,
        kova_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff);
}

static void front_display_start(FrontDisplaySrv* fd) {
    front_display_scan_init();
    front_display_driver_init(front_display_current_brightness(fd));
    front_display_driver_set_update_callback(front_display_update_done, fd);
    front_display_scan_start();
    front_display_driver_start();
    kova_delay_ms(5);
}

static void front_display_stop(void) {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

static void front_display_power_reset(void) {
    kova_hal_display_power_pin_interrupt_disable();
    kova_hal_display_power_disable();
    kova_delay_ms(50);
    kova_hal_display_power_enable();
    kova_delay_ms(50);
    kova_hal_display_power_pin_interrupt_enable();
}

static void front_display_send(FrontDisplaySrv* fd) {
    fd->need_update = false;
    fd->send_in_progress = true;
    front_display_driver_send_frame(fd->last_frame);
}

static void front_display_handle(FrontDisplaySrv* fd, const FrontDisplayMessage* message) {
    switch (message->type) {
    case FrontDisplayMessageTypeDraw:
        kova_check(message->frame_buffer);
        memcpy(fd->last_frame, message->frame_buffer, FRONT_DISPLAY_FRAME_BYTES);
        if (fd->enabled && !fd->send_in_progress)
            front_display_send(fd);
        else
            fd->need_update = true;
        break;
    case FrontDisplayMessageTypeDrawEnd:
        fd->send_in_progress = false;
        break;
    case FrontDisplayMessageTypeBrightness:
        fd->brightness_override = message->brightness;
        display_brightness_store(fd->brightness_override);
        front_display_driver_set_brightness(front_display_current_brightness(fd));
        fd->need_update = true;
        break;
    case FrontDisplayMessageTypeLightSensor:
        fd->sensor_level = message->brightness;
        front_display_driver_set_brightness(front_display_current_brightness(fd));
        fd->need_update = true;
        break;
    case FrontDisplayMessageTypeOn:
        if (!fd->enabled) {
            front_display_power_reset();
            front_display_start(fd);
            fd->enabled = true;
            fd->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeOff:
        // A driver that never started (no battery at start) has nothing to stop.
        if (fd->enabled)
            front_display_stop();
        fd->enabled = false;
        fd->send_in_progress = false;
        break;
    default:
        break;
    }
}

static void front_display_message_callback(void* object, void* context) {
    kova_check(object);
    kova_check(context);
    FrontDisplaySrv* fd = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if (kova_message_queue_get(fd->message_queue, &message, 0) != KovaStatusOk)
        kova_crash("FrontDisplaySrv: Failed to get message from queue");
    front_display_handle(fd, &message);
    if (message.api_lock)
        kova_event_flag_set(message.api_lock, FRONT_DISPLAY_API_LOCK_DONE);
    if (fd->enabled && !fd->send_in_progress && fd->need_update)
        front_display_send(fd);
}

static void front_display_request(FrontDisplaySrv* fd, FrontDisplayMessage* message) {
    message->api_lock = kova_event_flag_alloc();
    kova_check(kova_message_queue_put(fd->message_queue, message, KovaWaitForever) == KovaStatusOk);
    kova_event_flag_wait(
        message->api_lock, FRONT_DISPLAY_API_LOCK_DONE, KovaFlagWaitAny, KovaWaitForever);
    kova_event_flag_free(message->api_lock);
}

void front_display_draw(FrontDisplaySrv* front_display, uint8_t* frame) {
    kova_check(front_display);
    kova_check(frame);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame;
    front_display_request(front_display, &message);
}

void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness) {
    kova_check(front_display);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness;
    front_display_request(front_display, &message);
}

void front_display_set_light_level(FrontDisplaySrv* front_display, uint8_t level) {
    kova_check(front_display);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeLightSensor;
    message.brightness = level;
    kova_check(kova_message_queue_put(front_display->message_queue, &message, 0) == KovaStatusOk);
}

static FrontDisplaySrv* front_display_alloc(void) {
    FrontDisplaySrv* fd = static_cast<FrontDisplaySrv*>(malloc(sizeof(FrontDisplaySrv)));
    fd->brightness_override = display_brightness_load();
    fd->sensor_level = 0;
    fd->enabled = false;
    fd->send_in_progress = false;
    fd->need_update = false;

    fd->event_loop = kova_event_loop_alloc();
    fd->message_queue =
        kova_message_queue_alloc(FRONT_DISPLAY_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    kova_event_loop_subscribe_message_queue(
        fd->event_loop,
        fd->message_queue,
        KovaEventLoopEventIn,
        front_display_message_callback,
        fd);

    fd->power = static_cast<Power*>(kova_record_open(RECORD_POWER));
    kova_hal_display_power_pin_init();
    kova_hal_display_power_enable();
    kova_hal_display_power_pin_attach_callback(front_display_power_line_isr, fd);
    kova_delay_ms(50);

    if (power_is_battery_ready(fd->power)) {
        front_display_start(fd);
        fd->enabled = true;
    }
    kova_record_create(RECORD_FRONT_DISPLAY, fd);
    return fd;
}

int32_t front_display_srv(void* argument) {
    (void)argument;
    FrontDisplaySrv* fd = front_display_alloc();
    KOVA_LOG_I(TAG, "Front Display Service started");
    kova_event_loop_run(fd->event_loop);
    return 0;
}
