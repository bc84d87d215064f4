// The power service: start-up, the message handler, the contract update and reboots.
#include <bq25798/bq25798.h>
#include <hal/i2c/kova_hal_i2c.h>
#include <hal/kova_hal.h>
#include <hal/power/kova_hal_power.h>
#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <stdlib.h>
#include <string.h>

#include <kova/core/event_loop_tick.h>

#include "power_i.h"
#include "power_queue.h"

#define TAG "Power"
#define POWER_QUEUE_SIZE 4u
#define POWER_TICK_INTERVAL 1000u
#define POWER_INPUT_CURRENT_START_MA 500u
#define POWER_CHARGE_CURRENT_START_MA 1500u
#define POWER_CHARGE_VOLTAGE_MV 4200u
#define POWER_PD_VOLTAGE_HIGH_MV 9000u
#define POWER_LOCK_DONE 0x1u

void power_publish(Power* power, PowerEventType type) {
    PowerEvent event = {(uint8_t)type};
    kova_pubsub_publish(power->event_pubsub, &event);
}

KovaPubSub* power_get_pubsub(Power* power) {
    kova_assert(power);
    return power->event_pubsub;
}

static Power* power_alloc(void) {
    Power* power = (Power*)malloc(sizeof(Power));
    power->event_loop = kova_event_loop_alloc();
    power->gpio_semaphore = kova_semaphore_alloc(1, 0);
    power->message_queue = kova_message_queue_alloc(POWER_QUEUE_SIZE, sizeof(PowerMessage));
    power->input_current_limit = POWER_INPUT_CURRENT_START_MA;
    power->charger_current_limit = POWER_CHARGE_CURRENT_START_MA;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    power->thread = kova_thread_get_current_id();
    kova_event_loop_subscribe_message_queue(
        power->event_loop,
        power->message_queue,
        KovaEventLoopEventIn,
        power_message_handler,
        power);
    KovaMessageQueue* pd_queue = NULL;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    kova_event_loop_subscribe_message_queue(
        power->event_loop, pd_queue, KovaEventLoopEventIn, power_usb_pd_msg_handler, power->usb_pd);
    kova_event_loop_tick_set(power->event_loop, POWER_TICK_INTERVAL, power_update_info, power);
    power->event_pubsub = kova_pubsub_alloc();

    KOVA_LOG_I(TAG, "Configuring interrupt source");
    kova_event_loop_subscribe_semaphore(
        power->event_loop, power->gpio_semaphore, KovaEventLoopEventIn, power_on_interrupt, power);
    power_irq_pin_init(power);

    KOVA_LOG_I(TAG, "Initializing charger");
    const KovaHalI2cBusHandle* i2c = &kova_hal_i2c_handle_1;
    kova_hal_i2c_acquire(i2c);
    power->state.charger_alive = bq25798_init(i2c);
    if (power->state.charger_alive) {
        KOVA_LOG_I(TAG, "Charger is ready");
        bq25798_reset(i2c);
        bq25798_set_cfg(i2c);
    } else {
        KOVA_LOG_E(TAG, "Charger is absent");
    }
    Bq25798ChargerStatus status = {};
    (void)bq25798_get_charger_status(i2c, &status);
    power->state.usb_connected = status.vbus_present;
    if (status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        KOVA_LOG_I(TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        KOVA_LOG_I(TAG, "Battery is not present");
    }
    power->state.pd_initialized = false;
    power->info.voltage_battery = 0.0f;
    bq25798_set_charge_current_limit(i2c, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(i2c, POWER_CHARGE_VOLTAGE_MV);
    kova_hal_i2c_release(i2c);
    return power;
}

static void power_run(Power* power) {
    kova_record_create(RECORD_POWER, power);
    KOVA_LOG_I(TAG, "Running event loop");
    kova_event_loop_run(power->event_loop);
}

int32_t power_srv_app(void* argument) {
    (void)argument;
    Power* power = power_alloc();
    power_run(power);
    return 0;
}

static void power_charger_call(bool (*call)(const KovaHalI2cBusHandle*, uint32_t), uint32_t value) {
    kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);
    call(&kova_hal_i2c_handle_1, value);
    kova_hal_i2c_release(&kova_hal_i2c_handle_1);
}

static void power_power_switch(Bq25798PowerSwitch mode) {
    kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);
    bq25798_power_switch(&kova_hal_i2c_handle_1, mode);
    kova_hal_i2c_release(&kova_hal_i2c_handle_1);
}

static void power_reboot(PowerRebootMode mode) {
    switch (mode) {
    case PowerRebootHardware:
        power_power_switch(Bq25798PowerReset);
        kova_delay_ms(100);
        kova_crash("Should never happen");
        break;
    case PowerRebootNormal:
        kova_hal_power_reset_917(false);
        kova_hal_power_reset();
        break;
    case PowerRebootNormalU5:
        kova_hal_power_reset();
        break;
    case PowerRebootNormal917:
        kova_hal_power_reset_917(false);
        break;
    case PowerRebootDfuU5:
        kova_hal_deinit_early();
        kova_hal_jump_to_bootloader();
        break;
    case PowerRebootDfu917:
        kova_hal_power_reset_917(true);
        break;
    default:
        break;
    }
}

static void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    KOVA_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", (double)voltage / 1000.0, (double)current / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    KOVA_LOG_I(
        TAG,
        "PD Capabilities: %u (default %.3fA)",
        caps.cap_number,
        (double)caps.passive_mode_current / 1000.0);
    for (uint8_t i = 0; i < caps.cap_number; i++) {
        const PowerUsbPdCap* cap = &caps.cap[i];
        if (cap->is_fixed) {
            KOVA_LOG_I(
                TAG,
                "[%u] fixed %.3fV %.3fA",
                cap->pdo_id,
                (double)cap->voltage_max / 1000.0,
                (double)cap->current_max / 1000.0);
        } else {
            KOVA_LOG_I(
                TAG,
                "[%u] PPS %.3f-%.3fV %.3fA",
                cap->pdo_id,
                (double)cap->voltage_min / 1000.0,
                (double)cap->voltage_max / 1000.0,
                (double)cap->current_max / 1000.0);
        }
    }
    power->pd_info.voltage_set = voltage;
    power->pd_info.current_max = current;
    power->pd_info.cc_line = caps.cc_line;
    power->pd_info.cap_id = caps.cap_id_current;
    power->pd_info.passive_mode_current = caps.passive_mode_current;
    power->pd_info.cap_number = caps.cap_number;
    memcpy(power->pd_info.cap, caps.cap, sizeof(caps.cap));
    if (voltage == 5000u && caps.cap_number > 1 && power->state.pd_initialized)
        power_usb_pd_request_power(power->usb_pd, POWER_PD_VOLTAGE_HIGH_MV, 0);
    power->input_current_limit = current;
    power_charger_call(bq25798_set_input_current_limit, current);
}

void power_message_handler(void* object, void* context) {
    Power* power = (Power*)context;
    PowerMessage msg;
    kova_check(kova_message_queue_get((KovaMessageQueue*)object, &msg, 0) == KovaStatusOk);
    switch (msg.type) {
    case PowerMessageTypeOff:
        power_power_switch(Bq25798PowerOff);
        break;
    case PowerMessageTypeReboot:
        power_reboot(msg.reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        kova_assert(msg.power_info);
        *msg.power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        *msg.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        *msg.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        power->charger_enabled = *msg.param_bool;
        kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);
        bq25798_charge_enable(&kova_hal_i2c_handle_1, power->charger_enabled);
        kova_hal_i2c_release(&kova_hal_i2c_handle_1);
        break;
    case PowerMessageTypeSetChargeCurrent:
        power->charger_current_limit = (uint32_t)*msg.param_int;
        power_charger_call(bq25798_set_charge_current_limit, power->charger_current_limit);
        break;
    case PowerMessageTypePdGetInfo:
        kova_assert(msg.pd_info);
        *msg.pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        if (power->state.battery_ready && power->state.pd_initialized)
            power_usb_pd_request_power(power->usb_pd, (uint32_t)*msg.param_int, 0);
        break;
    case PowerMessageTypeUsbPdUpdate:
        power_handle_pd_update(power, msg.pd_mode.voltage, msg.pd_mode.current);
        break;
    default:
        kova_crash();
    }
    if (msg.lock)
        kova_event_flag_set(msg.lock, POWER_LOCK_DONE);
}

bool power_is_battery_ready(Power* power) {
    kova_check(power);
    bool ready = false;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeIsBatteryReady;
    msg.lock = kova_event_flag_alloc();
    msg.param_bool = &ready;
    kova_check(kova_message_queue_put(power->message_queue, &msg, KovaWaitForever) == KovaStatusOk);
    kova_event_flag_wait(msg.lock, POWER_LOCK_DONE, KovaFlagWaitAny, KovaWaitForever);
    kova_event_flag_free(msg.lock);
    return ready;
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    kova_check(power);
    PowerMessage msg = {};
    msg.type = PowerMessageTypeUsbPdUpdate;
    msg.pd_mode.voltage = voltage_mv;
    msg.pd_mode.current = current_ma;
    power_queue_post(power->message_queue, &msg, power->thread, &power->dropped);
}
