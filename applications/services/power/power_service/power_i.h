#pragma once
// The power service's state and messages, shared by its files.

#include <kova/core/event_flag.h>
#include <kova/core/event_loop.h>
#include <kova/core/message_queue.h>
#include <kova/core/semaphore.h>

#include <kova/core/thread.h>

#include "power.h"

typedef KovaEventFlag* KovaApiLock;

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef struct {
    uint8_t type; // PowerMessageType
    KovaApiLock lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
    };
} PowerMessage;
static_assert(sizeof(void*) != 4 || sizeof(PowerMessage) == 16, "queued as 16 bytes on the device");

typedef struct {
    bool charger_alive;
    bool battery_ready;
    bool usb_connected;
    bool pd_initialized;
    bool charger_failing; // the last periodic read failed (logged once per outage)
} PowerState;

struct Power {
    KovaEventLoop* event_loop;
    KovaMessageQueue* message_queue;
    KovaSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    KovaPubSub* event_pubsub;
    PowerState state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    KovaThreadId thread; // the power thread, which never waits on its own queues
    uint32_t dropped;    // messages the power thread found no room for in its own queue
};

void power_publish(Power* power, PowerEventType type);
// The battery state step with a voltage and the charging state (power thread).
void power_process_battery_state(Power* power, uint32_t voltage_mv, bool is_charging);
void power_update_info(void* context);
void power_on_interrupt(void* object, void* context);
void power_message_handler(void* object, void* context);
// The charger interrupt pin: input, falling edge, no pull; its interrupt releases the semaphore.
void power_irq_pin_init(Power* power);
