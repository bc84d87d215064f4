#pragma once
// TI BQ25798 battery charger on I2C (7-bit address 0x6B): status, faults, interrupt flags and
// measurements, and the few settings the power service uses.
//
// Every call takes the bus handle, which the caller has acquired (kova_hal_i2c_acquire), runs
// on the caller's thread and blocks it for the transfers, each bounded by 50 ms. Results are
// true on success, false after a bus failure (a refused address or byte, a timeout). A null
// handle or record, a limit above the part's range and an unknown power-switch mode:
// "kova_assert failed".

#include <stdbool.h>
#include <stdint.h>

#include <hal/i2c/kova_hal_i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 8-bit form of the address that the bus layer takes.
#define BQ25798_ADDRESS 0xD6u
#define BQ25798_TIMEOUT_MS 50u

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

// Registers 0x1B to 0x1F as the part sends them, bit 0 of 0x1B first.
typedef struct {
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;

    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4; // Bq25798ChargerStatusVbusStat
    uint8_t chg_stat : 3;  // Bq25798ChargerStatusChargeStat

    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t : 3;
    uint8_t ico_stat : 2; // Bq25798ChargerStatusIco

    uint8_t : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;

    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t : 3;
} Bq25798ChargerStatus;

// Registers 0x20 and 0x21.
typedef struct {
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;

    uint8_t : 2;
    uint8_t therm_shut : 1;
    uint8_t : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

typedef struct {
    uint16_t bat_v;     // mV
    int16_t bat_i;      // mA, positive into the battery
    uint16_t usb_v;     // mV
    uint16_t usb_i;     // mA
    uint16_t sys_v;     // mV
    float temp_bat_pct; // TS pin in percent of REGN
    float temp_charger; // die temperature, degrees Celsius
} Bq25798AdcValues;

typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

// Reads the part information (0x48); logs "ret: %u pn: %u rev: %u" under "bq25798". True only
// when the read succeeded and the part number is the BQ25798's (3).
bool bq25798_init(const KovaHalI2cBusHandle* handle);
// Every register back to its reset value (REG_RST).
bool bq25798_reset(const KovaHalI2cBusHandle* handle);
// The board's configuration: watchdog off, only the VBUS-present change interrupts, continuous
// ADC, no high-voltage adapter negotiation, no forward PFM, battery current sensing with the
// ship FET, the JEITA and thermistor thresholds, 500 mA input limit. Every step is tried; true
// when all of them succeeded (a register that could not be read is not written).
bool bq25798_set_cfg(const KovaHalI2cBusHandle* handle);
bool bq25798_adc_enable(const KovaHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(const KovaHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(const KovaHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
// The four interrupt flag registers (0x22 in bits 0-7); the part clears them as they are read.
bool bq25798_get_charger_irq_flags(const KovaHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(const KovaHalI2cBusHandle* handle, Bq25798AdcValues* values);
// Up to 3300 mA.
bool bq25798_set_input_current_limit(const KovaHalI2cBusHandle* handle, uint32_t current_ma);
// Up to 5000 mA.
bool bq25798_set_charge_current_limit(const KovaHalI2cBusHandle* handle, uint32_t current_ma);
// Up to 4200 mV.
bool bq25798_set_charge_voltage_limit(const KovaHalI2cBusHandle* handle, uint32_t voltage_mv);
bool bq25798_charge_enable(const KovaHalI2cBusHandle* handle, bool enabled);
// The ship-FET control: idle, shutdown, ship mode (power off) or a system power reset.
bool bq25798_power_switch(const KovaHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

// Register access.
bool bq25798_read_mem(const KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, uint8_t size);
bool bq25798_read_reg_8(const KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t* value);
bool bq25798_write_reg_8(const KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t value);
bool bq25798_write_reg_16(
    const KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t high, uint8_t low);

#ifdef __cplusplus
}
#endif
