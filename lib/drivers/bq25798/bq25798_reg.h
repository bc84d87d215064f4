/*
 * Gives the driver its register map and one bit-field struct for each register it builds or
 * decodes by field. A byte read from the bus is turned into a struct by bq25798_fields, changed by
 * name, and turned back by bq25798_byte, which both insist on a size of one byte. Field order and
 * width therefore are the hardware layout, and unnamed fields hold the place of bits the driver
 * does not name. Block reads start at the first address of a group and rely on the group being
 * contiguous.
 */
#pragma once
// Register addresses and the layouts of the registers the driver changes field by field, each
// one byte with its fields from bit 0 up.

#include <stdint.h>

#define BQ25798_REG_CHARGE_VOLTAGE_LIMIT 0x01u // 16 bits
#define BQ25798_REG_CHARGE_CURRENT_LIMIT 0x03u // 16 bits
#define BQ25798_REG_INPUT_CURRENT_LIMIT 0x06u  // 16 bits
#define BQ25798_REG_TERMINATION_CONTROL 0x09u
#define BQ25798_REG_CHARGER_CONTROL_0 0x0Fu
#define BQ25798_REG_CHARGER_CONTROL_1 0x10u
#define BQ25798_REG_CHARGER_CONTROL_2 0x11u
#define BQ25798_REG_CHARGER_CONTROL_3 0x12u
#define BQ25798_REG_CHARGER_CONTROL_5 0x14u
#define BQ25798_REG_NTC_CONTROL_0 0x17u
#define BQ25798_REG_NTC_CONTROL_1 0x18u
#define BQ25798_REG_CHARGER_STATUS_0 0x1Bu // five status registers
#define BQ25798_REG_FAULT_STATUS_0 0x20u   // two fault registers
#define BQ25798_REG_CHARGER_FLAG_0 0x22u   // four flag registers
// The driver reaches the other three as this address plus 1, 2 and 3, up to 0x2B.
#define BQ25798_REG_CHARGER_MASK_0 0x28u   // four mask registers, one per flag register
#define BQ25798_REG_ADC_CONTROL 0x2Eu
#define BQ25798_REG_IBUS_ADC 0x31u // IBUS, IBAT, VBUS: 16 bits each, most significant first
#define BQ25798_REG_VBAT_ADC 0x3Bu // VBAT, VSYS, TS, TDIE
#define BQ25798_REG_PART_INFORMATION 0x48u

#define BQ25798_PART_NUMBER 3u

// REG_RST is bit 6, so setting it alone gives 0x40.
typedef struct {
    uint8_t ITERM : 5;
    uint8_t STOP_WD_CHG : 1;
    uint8_t REG_RST : 1;
    uint8_t : 1;
} Bq25798Reg09TerminationControl;

// EN_CHG is bit 5 (0x20); its neighbours control other functions, so change it by read and write
// back.
typedef struct {
    uint8_t EN_BACKUP : 1;
    uint8_t EN_TERM : 1;
    uint8_t EN_HIZ : 1;
    uint8_t FORCE_ICO : 1;
    uint8_t EN_ICO : 1;
    uint8_t EN_CHG : 1;
    uint8_t FORCE_IBATDIS : 1;
    uint8_t EN_AUTO_IBATDIS : 1;
} Bq25798Reg0FChargerControl0;

typedef struct {
    uint8_t WATCHDOG : 3;
    uint8_t WD_RST : 1;
    uint8_t VAC_OVP : 2;
    uint8_t VBUS_BACKUP : 2;
} Bq25798Reg10ChargerControl1;

// SDRV_CTRL takes the Bq25798PowerSwitch values directly, in bits 1 and 2.
typedef struct {
    uint8_t SDRV_DLY : 1;
    uint8_t SDRV_CTRL : 2;
    uint8_t HVDCP_EN : 1;
    uint8_t EN_9V : 1;
    uint8_t EN_12V : 1;
    uint8_t AUTO_INDET_EN : 1;
    uint8_t FORCE_INDET : 1;
} Bq25798Reg11ChargerControl2;

typedef struct {
    uint8_t DIS_FWD_OOA : 1;
    uint8_t DIS_OTG_OOA : 1;
    uint8_t DIS_LDO : 1;
    uint8_t WKUP_DLY : 1;
    uint8_t PFM_FWD_DIS : 1;
    uint8_t PFM_OTG_DIS : 1;
    uint8_t EN_OTG : 1;
    uint8_t DIS_ACDRV : 1;
} Bq25798Reg12ChargerControl3;

typedef struct {
    uint8_t EN_BATOC : 1;
    uint8_t EN_EXTILIM : 1;
    uint8_t EN_IINDPM : 1;
    uint8_t IBAT_REG : 2;
    uint8_t EN_IBAT : 1;
    uint8_t : 1;
    uint8_t SFET_PRESENT : 1;
} Bq25798Reg14ChargerControl5;

// Bit 0 is unnamed but must stay, or all three settings would move down by one bit.
typedef struct {
    uint8_t : 1;
    uint8_t JEITA_ISETC : 2;
    uint8_t JEITA_ISETH : 2;
    uint8_t JEITA_VSET : 3;
} Bq25798Reg17NtcControl0;

typedef struct {
    uint8_t TS_IGNORE : 1;
    uint8_t BCOLD : 1;
    uint8_t BHOT : 2;
    uint8_t TS_WARM : 2;
    uint8_t TS_COOL : 2;
} Bq25798Reg18NtcControl1;

// ADC_EN is the top bit (0x80), above two unnamed bits at the bottom.
typedef struct {
    uint8_t : 2;
    uint8_t ADC_AVG_INIT : 1;
    uint8_t ADC_AVG : 1;
    uint8_t ADC_SAMPLE : 2;
    uint8_t ADC_RATE : 1;
    uint8_t ADC_EN : 1;
} Bq25798Reg2EADCControl;

// PN is compared with BQ25798_PART_NUMBER; DEV_REV is only logged.
typedef struct {
    uint8_t DEV_REV : 3;
    uint8_t PN : 3;
    uint8_t : 2;
} Bq25798Reg48PartInformation;
