// Status, faults, interrupt flags and measurements of the charger.
#include "bq25798.h"

#include <string.h>

#include <kova/core/check.h>

#include "bq25798_reg.h"

// The records are filled by copying raw register bytes over them, so a field added, resized or
// moved shifts the meaning of what follows. The size check catches a change in length but not two
// swapped fields.
static_assert(sizeof(Bq25798ChargerStatus) == 5, "registers 0x1B to 0x1F");
static_assert(sizeof(Bq25798ChargerFault) == 2, "registers 0x20 and 0x21");

// The part sends its 16-bit values most significant byte first.
static uint16_t bq25798_be16(const uint8_t* data) {
    // For example, 0x0E then 0x74 gives 0x0E74, which is 3700.
    return (uint16_t)((data[0] << 8) | data[1]);
}

bool bq25798_get_charger_status(const KovaHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    kova_assert(status);
    // Reading into a local buffer leaves the caller's record untouched when the bus fails. In the
    // second byte, 0x66 decodes to vbus_stat 3 (DCP) and chg_stat 3 (fast).
    uint8_t raw[sizeof(Bq25798ChargerStatus)];
    if (!bq25798_read_mem(handle, BQ25798_REG_CHARGER_STATUS_0, raw, sizeof(raw)))
        return false;
    memcpy(status, raw, sizeof(raw));
    return true;
}

bool bq25798_get_charger_fault(const KovaHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    kova_assert(fault);
    uint8_t raw[sizeof(Bq25798ChargerFault)];
    if (!bq25798_read_mem(handle, BQ25798_REG_FAULT_STATUS_0, raw, sizeof(raw)))
        return false;
    memcpy(fault, raw, sizeof(raw));
    return true;
}

// Reading consumes the flags, so one caller should collect them and pass them on; a second read
// does not see the same events. Bit 0 of register 0x23 arrives as bit 8 of the result.
bool bq25798_get_charger_irq_flags(const KovaHalI2cBusHandle* handle, uint32_t* flags) {
    kova_assert(flags);
    uint8_t raw[4];
    if (!bq25798_read_mem(handle, BQ25798_REG_CHARGER_FLAG_0, raw, sizeof(raw)))
        return false;
    *flags =
        (uint32_t)raw[0] | (uint32_t)raw[1] << 8 | (uint32_t)raw[2] << 16 | (uint32_t)raw[3] << 24;
    return true;
}

// Two transfers, because registers 0x37 to 0x3A lie between the blocks and are not wanted. If the
// second fails, the USB values and battery current are already new while the rest are old, so use
// the record only on true.
bool bq25798_get_adc_values(const KovaHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    kova_assert(values);
    uint8_t first[6];
    if (!bq25798_read_mem(handle, BQ25798_REG_IBUS_ADC, first, sizeof(first)))
        return false;
    values->usb_i = bq25798_be16(&first[0]);
    // The cast keeps the sign: 0xFF9C is -100 mA, a battery being discharged.
    values->bat_i = (int16_t)bq25798_be16(&first[2]);
    values->usb_v = bq25798_be16(&first[4]);

    uint8_t second[8];
    if (!bq25798_read_mem(handle, BQ25798_REG_VBAT_ADC, second, sizeof(second)))
        return false;
    values->bat_v = bq25798_be16(&second[0]);
    values->sys_v = bq25798_be16(&second[2]);
    // One step is 100/1024 percent, so a raw 512 reads as about 50 percent.
    values->temp_bat_pct = (float)bq25798_be16(&second[4]) * 0.0976563f;
    // The die temperature is a two's complement number: below 0 degrees it is negative.
    values->temp_charger = (float)(int16_t)bq25798_be16(&second[6]) * 0.5f;
    return true;
}
