#pragma once
// Power controller (PWR) of the STM32U5, non-secure alias. Layout after the PWR register map of
// the reference manual; only the bits the board support uses are named.

#include "reg.h"

typedef struct {
    KovaReg32 CR1;   // 0x00 low-power modes, SRAM power-down
    KovaReg32 CR2;   // 0x04 SRAM retention in Stop
    KovaReg32 CR3;   // 0x08 regulator selection
    KovaReg32 VOSR;  // 0x0C voltage scaling, EPOD booster
    KovaReg32 SVMCR; // 0x10 supply monitors, independent supplies
    KovaReg32 WUCR1; // 0x14 wake-up pins
    KovaReg32 WUCR2;
    KovaReg32 WUCR3;
    KovaReg32 BDCR1; // 0x20 backup RAM retention, backup domain monitor
    KovaReg32 BDCR2; // 0x24 VBAT charging
    KovaReg32 DBPR;  // 0x28 backup domain write protection
    KovaReg32 UCPDR; // 0x2C USB Type-C dead battery
    KovaReg32 SECCFGR;
    KovaReg32 PRIVCFGR;
    KovaReg32 SR;    // 0x38
    KovaReg32 SVMSR; // 0x3C
    KovaReg32 BDSR;  // 0x40
    KovaReg32 WUSR;
    KovaReg32 WUSCR;
    KovaReg32 APCR;  // 0x4C pull configuration in Standby/Shutdown
    KovaReg32 PUCRA; // 0x50 pull-up/down pairs for ports A..I
    KovaReg32 PDCRA;
    KovaReg32 PUCRB;
    KovaReg32 PDCRB;
    KovaReg32 PUCRC;
    KovaReg32 PDCRC;
    KovaReg32 PUCRD;
    KovaReg32 PDCRD;
    KovaReg32 PUCRE;
    KovaReg32 PDCRE;
    KovaReg32 PUCRF;
    KovaReg32 PDCRF;
    KovaReg32 PUCRG;
    KovaReg32 PDCRG;
    KovaReg32 PUCRH;
    KovaReg32 PDCRH;
    KovaReg32 PUCRI;
    KovaReg32 PDCRI;
} PWR_Type;

#define PWR_BASE 0x46020800u
#define PWR ((PWR_Type*)PWR_BASE)

// VOSR: range 1 (VOS = 3) with the booster is needed above 55 MHz.
#define PWR_VOSR_BOOSTRDY KOVA_BIT(14)
#define PWR_VOSR_VOSRDY KOVA_BIT(15)
#define PWR_VOSR_VOS_SHIFT 16u
#define PWR_VOSR_VOS_MASK (0x3u << PWR_VOSR_VOS_SHIFT)
#define PWR_VOSR_VOS_RANGE1 (0x3u << PWR_VOSR_VOS_SHIFT)
#define PWR_VOSR_BOOSTEN KOVA_BIT(18)

// SVMCR: VDDIO2 / VDDUSB declared valid.
#define PWR_SVMCR_USV KOVA_BIT(28)
#define PWR_SVMCR_IO2SV KOVA_BIT(29)

// BDCR1: keep backup SRAM powered in Standby and VBAT modes.
#define PWR_BDCR1_BREN KOVA_BIT(0)
#define PWR_BDCR1_MONEN KOVA_BIT(4)

// DBPR: writes to the backup domain (RCC->BDCR, RTC, TAMP, backup SRAM) need DBP set.
#define PWR_DBPR_DBP KOVA_BIT(0)

// UCPDR: the dead-battery pull-downs on CC1/CC2 stay until DBDIS is set.
#define PWR_UCPDR_DBDIS KOVA_BIT(0)
