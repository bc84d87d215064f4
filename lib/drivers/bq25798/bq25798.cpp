// Identification, reset, configuration and the settings of the charger.
#include "bq25798.h"

#include <kova/core/check.h>
#include <kova/core/log.h>

#include "bq25798_fields.h"
#include "bq25798_reg.h"

#define TAG "bq25798"

#define BQ25798_INPUT_CURRENT_MAX_MA 3300u
#define BQ25798_CHARGE_CURRENT_MAX_MA 5000u
#define BQ25798_CHARGE_VOLTAGE_MAX_MV 4200u
#define BQ25798_CONFIG_INPUT_CURRENT_MA 500u

// The part information byte is decoded and logged even when the read failed, so `value` starts at
// 0 to give the log a defined number. PN sits in bits 3 to 5 and DEV_REV in bits 0 to 2: a byte of
// 0x19 gives pn 3, rev 1. A failed read gives false whatever was decoded.
bool bq25798_init(const KovaHalI2cBusHandle* handle) {
    uint8_t value = 0;
    bool ret = bq25798_read_reg_8(handle, BQ25798_REG_PART_INFORMATION, &value);
    Bq25798Reg48PartInformation info = bq25798_fields<Bq25798Reg48PartInformation>(value);
    KOVA_LOG_I(
        TAG, "ret: %u pn: %u rev: %u", (unsigned)ret, (unsigned)info.PN, (unsigned)info.DEV_REV);
    return ret && info.PN == BQ25798_PART_NUMBER;
}

// Writes 0x40, with every other field zero, instead of changing the register in place, since the
// reset overwrites those fields anyway. It also undoes bq25798_set_cfg, which has to run again
// afterwards.
bool bq25798_reset(const KovaHalI2cBusHandle* handle) {
    Bq25798Reg09TerminationControl reg = {};
    reg.REG_RST = 1;
    return bq25798_write_reg_8(handle, BQ25798_REG_TERMINATION_CONTROL, bq25798_byte(reg));
}

// Results are gathered with `ok &=`, which does not short-circuit, so a failed step lowers the
// result but the later ones still run. Registers whose other fields matter are read, changed and
// written back; the rest are written whole.
bool bq25798_set_cfg(const KovaHalI2cBusHandle* handle) {
    bool ok = true;
    uint8_t value = 0;

    // A register that could not be read is left alone rather than written with a guess.
    if (bq25798_read_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_1, &value)) {
        Bq25798Reg10ChargerControl1 reg = bq25798_fields<Bq25798Reg10ChargerControl1>(value);
        reg.WD_RST = 1;
        reg.WATCHDOG = 0;
        ok &= bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_1, bq25798_byte(reg));
    } else {
        ok = false;
    }

    // Only a change of VBUS presence interrupts.
    ok &= bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_MASK_0, 0xFE);
    ok &= bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_MASK_0 + 1, 0xFF);
    ok &= bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_MASK_0 + 2, 0xFF);
    ok &= bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_MASK_0 + 3, 0xFF);

    ok &= bq25798_adc_enable(handle, true);
    // The zero byte clears the adapter negotiation bits and also puts the ship-FET control at
    // idle, so a mode set earlier by bq25798_power_switch does not survive this call.
    ok &= bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_2, 0x00);

    if (bq25798_read_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_3, &value)) {
        Bq25798Reg12ChargerControl3 reg = bq25798_fields<Bq25798Reg12ChargerControl3>(value);
        reg.PFM_FWD_DIS = 1;
        ok &= bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_3, bq25798_byte(reg));
    } else {
        ok = false;
    }

    if (bq25798_read_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_5, &value)) {
        Bq25798Reg14ChargerControl5 reg = bq25798_fields<Bq25798Reg14ChargerControl5>(value);
        reg.EN_EXTILIM = 0;
        reg.EN_IBAT = 1;
        reg.SFET_PRESENT = 1;
        ok &= bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_5, bq25798_byte(reg));
    } else {
        ok = false;
    }

    // Built from zero, so fields not named here are written as 0. The three values pack to 0x60 +
    // 0x10 + 0x02 = 0x72.
    Bq25798Reg17NtcControl0 ntc0 = {};
    ntc0.JEITA_VSET = 3;
    ntc0.JEITA_ISETH = 2;
    ntc0.JEITA_ISETC = 1;
    ok &= bq25798_write_reg_8(handle, BQ25798_REG_NTC_CONTROL_0, bq25798_byte(ntc0));

    // Packs to 0x30 + 0x04 = 0x34. TS_IGNORE stays 0, which keeps the thermistor in use.
    Bq25798Reg18NtcControl1 ntc1 = {};
    ntc1.TS_WARM = 3;
    ntc1.BHOT = 1;
    ok &= bq25798_write_reg_8(handle, BQ25798_REG_NTC_CONTROL_1, bq25798_byte(ntc1));

    ok &= bq25798_set_input_current_limit(handle, BQ25798_CONFIG_INPUT_CURRENT_MA);
    return ok;
}

// Writes the whole register, 0x80 for on and 0x00 for off. The zero in ADC_RATE is what selects
// continuous conversion.
bool bq25798_adc_enable(const KovaHalI2cBusHandle* handle, bool enabled) {
    Bq25798Reg2EADCControl reg = {};
    reg.ADC_EN = enabled;
    return bq25798_write_reg_8(handle, BQ25798_REG_ADC_CONTROL, bq25798_byte(reg));
}

static bool bq25798_write_16(const KovaHalI2cBusHandle* handle, uint8_t reg, uint32_t value) {
    return bq25798_write_reg_16(handle, reg, (uint8_t)(value >> 8), (uint8_t)value);
}

// The register counts in steps of 10 mA and the division rounds down: 500 mA becomes 50, sent as
// 0x00 0x32, and 509 mA gives the same. The largest code, 330, needs nine bits, hence the 16-bit
// write.
bool bq25798_set_input_current_limit(const KovaHalI2cBusHandle* handle, uint32_t current_ma) {
    kova_assert(current_ma <= BQ25798_INPUT_CURRENT_MAX_MA);
    return bq25798_write_16(handle, BQ25798_REG_INPUT_CURRENT_LIMIT, current_ma / 10);
}

bool bq25798_set_charge_current_limit(const KovaHalI2cBusHandle* handle, uint32_t current_ma) {
    kova_assert(current_ma <= BQ25798_CHARGE_CURRENT_MAX_MA);
    // The top limit of 5000 mA gives 500 (0x1F4), which fits the nine-bit mask, so the mask cuts
    // nothing from an accepted value.
    return bq25798_write_16(handle, BQ25798_REG_CHARGE_CURRENT_LIMIT, (current_ma / 10) & 0x1FFu);
}

bool bq25798_set_charge_voltage_limit(const KovaHalI2cBusHandle* handle, uint32_t voltage_mv) {
    kova_assert(voltage_mv <= BQ25798_CHARGE_VOLTAGE_MAX_MV);
    // Steps of 10 mV: 4200 mV becomes 420 (0x1A4), well inside the 11-bit mask.
    return bq25798_write_16(handle, BQ25798_REG_CHARGE_VOLTAGE_LIMIT, (voltage_mv / 10) & 0x7FFu);
}

// Changes EN_CHG alone and writes the other fields back as read. If the read fails nothing is
// written, so charging stays as it was.
bool bq25798_charge_enable(const KovaHalI2cBusHandle* handle, bool enabled) {
    uint8_t value = 0;
    if (!bq25798_read_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_0, &value))
        return false;
    Bq25798Reg0FChargerControl0 reg = bq25798_fields<Bq25798Reg0FChargerControl0>(value);
    reg.EN_CHG = enabled;
    return bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_0, bq25798_byte(reg));
}

bool bq25798_power_switch(const KovaHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // SDRV_CTRL has two bits, so a larger mode would be cut to a different valid one: 4 would turn
    // into idle.
    kova_assert(mode <= Bq25798PowerReset);
    uint8_t value = 0;
    if (!bq25798_read_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_2, &value))
        return false;
    Bq25798Reg11ChargerControl2 reg = bq25798_fields<Bq25798Reg11ChargerControl2>(value);
    // The delay bit goes out in the same write as the mode. With the other fields zero,
    // Bq25798PowerOff (2) gives 1 + (2 << 1) = 0x05.
    reg.SDRV_DLY = 1;
    reg.SDRV_CTRL = mode;
    return bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_2, bq25798_byte(reg));
}
