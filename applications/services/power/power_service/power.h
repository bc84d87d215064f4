#pragma once
// The power service: the charger, the battery's state and the USB Power Delivery sink, served on
// the thread "PowerSrv" behind the record "power".

#include <stdbool.h>
#include <stdint.h>

#include <kova/core/pubsub.h>

#include "power_usb_pd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef struct {
    uint8_t type; // PowerEventType
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

typedef struct {
    uint8_t charger_status[5]; // Bq25798ChargerStatus as read
    uint8_t charger_fault[2];  // Bq25798ChargerFault as read
} PowerInfoDebug;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;          // percent
    int32_t current_battery; // mA, positive when charging
    uint32_t current_usb;    // mA
    float voltage_battery;   // mV, filtered
    float voltage_usb;       // mV
    float temperature_charger;
    float temperature_battery;
    uint32_t charge_ilim_usb;     // mA
    uint32_t charge_ilim_battery; // mA
    PowerInfoDebug debug;
} PowerInfo;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint32_t voltage_set;          // mV
    uint32_t current_max;          // mA
    uint32_t passive_mode_current; // mA
    PowerUsbPdCap cap[POWER_USB_PD_CAP_MAX];
} PowerPdInfo;

// Thread body of "PowerSrv": allocates the service and runs its loop; returns 0 only if the loop
// ends.
int32_t power_srv_app(void* argument);

// Any thread but the power thread. Whether a battery is present; blocks until the power thread
// answers. A null power or a failed put: "kova_check failed".
bool power_is_battery_ready(Power* power);
// Any thread. Reports the contract the USB PD sink now has; waits for room in the queue (a
// failed put: "kova_check failed").
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);
// Any thread. The channel that carries PowerEvent.
KovaPubSub* power_get_pubsub(Power* power);

// State of charge in percent from a battery voltage and current, on the charge curves when
// charging with current flowing in, else on the load curves.
uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging);
// Text of a battery state for logs.
const char* power_battery_state_text(PowerBatteryState state);

#ifdef __cplusplus
}
#endif
