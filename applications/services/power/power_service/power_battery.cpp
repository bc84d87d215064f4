// State of charge from the battery's voltage and current, and the three-level battery state.
#include <kova/core/log.h>
#include <stdlib.h>

#include "power_i.h"

#define TAG "Power"
#define POWER_CURVE_POINTS 21u
#define POWER_CURVE_CURRENT_LOW_MA 300.0f
#define POWER_CURVE_CURRENT_SPAN_MA 2200.0f // from the low curve's current to the high one's

// Voltage at 0 %, 5 %, ... 100 %, at 300 mA (low) and 2500 mA (high) of battery current.
static const uint16_t vbat_load_low[POWER_CURVE_POINTS] = {
    2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
    3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
static const uint16_t vbat_load_high[POWER_CURVE_POINTS] = {
    2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
    3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
static const uint16_t vbat_charge_low[POWER_CURVE_POINTS] = {
    3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
    3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
static const uint16_t vbat_charge_high[POWER_CURVE_POINTS] = {
    3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
    3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

static float get_percent(const uint16_t* table, uint32_t voltage_mv) {
    if (voltage_mv <= table[0])
        return 0.0f;
    for (uint32_t i = 0; i + 1 < POWER_CURVE_POINTS; i++) {
        if (table[i + 1] > voltage_mv) {
            return 5.0f * (float)i +
                   5.0f * (float)(voltage_mv - table[i]) / (float)(table[i + 1] - table[i]);
        }
    }
    return 100.0f;
}

uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging) {
    bool charge = is_charging && current_ma > 0;
    float p_low = get_percent(charge ? vbat_charge_low : vbat_load_low, voltage_mv);
    float p_high = get_percent(charge ? vbat_charge_high : vbat_load_high, voltage_mv);
    float magnitude = (float)abs(current_ma);
    float value = p_low + (p_high - p_low) * (magnitude - POWER_CURVE_CURRENT_LOW_MA) /
                              POWER_CURVE_CURRENT_SPAN_MA;
    if (value > 100.0f)
        value = 100.0f;
    if (value < 0.0f)
        value = 0.0f;
    return (uint8_t)(uint32_t)value;
}

const char* power_battery_state_text(PowerBatteryState state) {
    switch (state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    default:
        return "Unknown";
    }
}

static PowerEventType power_battery_state_event(PowerBatteryState state, bool start) {
    switch (state) {
    case PowerBatteryStateLow:
        return start ? PowerEventBatteryLowStart : PowerEventBatteryLowStop;
    case PowerBatteryStateCritical:
        return start ? PowerEventBatteryCriticalStart : PowerEventBatteryCriticalStop;
    default:
        return start ? PowerEventBatteryNormalStart : PowerEventBatteryNormalStop;
    }
}

void power_process_battery_state(Power* power, uint32_t voltage_mv, bool is_charging) {
    PowerBatteryState next = power->battery_state;
    if (is_charging) {
        next = PowerBatteryStateNormal;
    } else if (power->battery_state == PowerBatteryStateNormal) {
        if (voltage_mv < 3100)
            next = PowerBatteryStateCritical;
        else if (voltage_mv < 3300)
            next = PowerBatteryStateLow;
    } else if (power->battery_state == PowerBatteryStateLow) {
        if (voltage_mv > 3500)
            next = PowerBatteryStateNormal;
        else if (voltage_mv < 3100)
            next = PowerBatteryStateCritical;
    } else if (power->battery_state == PowerBatteryStateCritical) {
        if (voltage_mv > 3500)
            next = PowerBatteryStateNormal;
        else if (voltage_mv > 3300)
            next = PowerBatteryStateLow;
    }
    if (next == power->battery_state)
        return;
    KOVA_LOG_D(
        TAG,
        "Battery state transition: %s -> %s",
        power_battery_state_text(power->battery_state),
        power_battery_state_text(next));
    power_publish(power, power_battery_state_event(power->battery_state, false));
    power->battery_state = next;
    power_publish(power, power_battery_state_event(next, true));
}
