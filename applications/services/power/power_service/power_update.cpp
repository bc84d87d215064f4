// The once-a-second update and the charger interrupt.
#include <bq25798/bq25798.h>
#include <hal/i2c/kova_hal_i2c.h>
#include <kova/core/check.h>
#include <kova/core/log.h>
#include <string.h>

#include "power_i.h"

#define TAG "Power"
#define POWER_FILTER_START_MV 2500.0f

static const char* const power_irq_flag_lines[32] = {
    "\tVbus present",
    "\tAC1 present",
    "\tAC2 present",
    "\tPower good",
    "\tPoor source",
    "\tWatchdog",
    "\tVindpm Votg",
    "\tIindpm Iotg",
    "\tBC1.2 done",
    "\tVbat present",
    "\tThermal regulation",
    NULL,
    "\tVbus status",
    NULL,
    "\tICO status",
    "\tCharge status",
    "\tTop off timer",
    "\tPre charge timer",
    "\tTrickle charge timer",
    "\tFast charge timer",
    "\tVsys min regulation",
    "\tADC done",
    "\tDP DM done",
    NULL,
    "\tThermal shutdown",
    "\tThermal warm",
    "\tThermal cool",
    "\tThermal cold",
    "\tVbat OTG low",
    NULL,
    NULL,
    NULL,
};

static bool power_phase_is_charging(uint8_t phase) {
    return phase == Bq25798ChargerStatusChargeStatTrickle ||
           phase == Bq25798ChargerStatusChargeStatPre ||
           phase == Bq25798ChargerStatusChargeStatFast ||
           phase == Bq25798ChargerStatusChargeStatTaper ||
           phase == Bq25798ChargerStatusChargeStatTopOff;
}

static bool power_phase_starts_pd(uint8_t phase) {
    return phase == Bq25798ChargerStatusChargeStatFast ||
           phase == Bq25798ChargerStatusChargeStatTaper ||
           phase == Bq25798ChargerStatusChargeStatTopOff ||
           phase == Bq25798ChargerStatusChargeStatTermination;
}

// Reads status, fault and measurements under the bus. A charger that stops answering leaves the
// last readings in place: the update is skipped and the outage logged once, so a loose or hung
// charger never stops an update in progress.
static bool power_read_charger(Power* power, Bq25798ChargerStatus* status, Bq25798AdcValues* adc) {
    const KovaHalI2cBusHandle* i2c = &kova_hal_i2c_handle_1;
    Bq25798ChargerFault fault = {};
    kova_hal_i2c_acquire(i2c);
    bool ok = bq25798_get_charger_status(i2c, status) && bq25798_get_charger_fault(i2c, &fault) &&
              bq25798_get_adc_values(i2c, adc);
    kova_hal_i2c_release(i2c);
    if (!ok) {
        if (!power->state.charger_failing)
            KOVA_LOG_E(TAG, "Charger does not answer");
        power->state.charger_failing = true;
        return false;
    }
    if (power->state.charger_failing)
        KOVA_LOG_I(TAG, "Charger answers again");
    power->state.charger_failing = false;
    memcpy(power->info.debug.charger_fault, &fault, sizeof(power->info.debug.charger_fault));
    memcpy(power->info.debug.charger_status, status, sizeof(power->info.debug.charger_status));
    return true;
}

void power_update_info(void* context) {
    Power* power = (Power*)context;
    kova_assert(power);
    Bq25798ChargerStatus status = {};
    Bq25798AdcValues adc = {};
    if (!power_read_charger(power, &status, &adc))
        return;

    if (!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        KOVA_LOG_I(TAG, "Battery is ready");
    } else if (power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        KOVA_LOG_I(TAG, "Battery is not present");
    }
    power->state.usb_connected = status.vbus_present;

    PowerInfo* info = &power->info;
    float sample = (float)adc.bat_v;
    if (info->voltage_battery < POWER_FILTER_START_MV)
        info->voltage_battery = sample;
    else
        info->voltage_battery = 0.9f * info->voltage_battery + 0.1f * sample;

    bool charging = power_phase_is_charging(status.chg_stat);
    if (charging != info->is_charging) {
        info->is_charging = charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }
    uint8_t charge = power_get_battery_charge(adc.bat_v, adc.bat_i, info->is_charging);
    if (charge != info->charge) {
        info->charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
    }
    info->is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info->current_battery = adc.bat_i;
    info->current_usb = adc.usb_i;
    info->voltage_usb = (float)adc.usb_v;
    info->temperature_charger = adc.temp_charger;
    info->temperature_battery = adc.temp_bat_pct;

    uint32_t filtered = (uint32_t)info->voltage_battery;
    info->is_charging = power_phase_is_charging(status.chg_stat);
    info->charge = power_get_battery_charge(filtered, adc.bat_i, info->is_charging);

    info->charge_ilim_usb = power->input_current_limit;
    info->charge_ilim_battery = power->charger_current_limit;
    info->charge_enabled = power->charger_enabled;

    if (power_phase_starts_pd(status.chg_stat) && !power->state.pd_initialized) {
        KOVA_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }
    power_process_battery_state(power, filtered, info->is_charging);
}

void power_on_interrupt(void* object, void* context) {
    Power* power = (Power*)context;
    kova_assert(power);
    kova_assert(object == power->gpio_semaphore);
    kova_check(kova_semaphore_acquire(power->gpio_semaphore, 0) == KovaStatusOk);
    const KovaHalI2cBusHandle* i2c = &kova_hal_i2c_handle_1;
    kova_hal_i2c_acquire(i2c);
    uint32_t flags = 0;
    bq25798_get_charger_irq_flags(i2c, &flags);
    KOVA_LOG_D(TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for (uint32_t bit = 0; bit < 32; bit++) {
        if ((flags & (1u << bit)) && power_irq_flag_lines[bit])
            KOVA_LOG_D(TAG, "%s", power_irq_flag_lines[bit]);
    }
    Bq25798ChargerStatus status = {};
    bool status_ok = bq25798_get_charger_status(i2c, &status);
    if (status_ok && (flags & 1u)) {
        if (status.vbus_present)
            bq25798_set_input_current_limit(i2c, power->input_current_limit);
        bool connected = status.vbus_present;
        if (connected != power->state.usb_connected) {
            power->state.usb_connected = connected;
            power_publish(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    bq25798_adc_enable(i2c, true);
    kova_hal_i2c_release(i2c);
}
