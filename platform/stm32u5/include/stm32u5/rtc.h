#pragma once
// Real-time clock (RTC): the calendar registers the board reads.

#include "reg.h"

typedef struct {
    KovaReg32 TR;   // 0x00 time, BCD
    KovaReg32 DR;   // 0x04 date, BCD
    KovaReg32 SSR;  // 0x08 sub-seconds
    KovaReg32 ICSR; // 0x0C initialisation and status
    KovaReg32 PRER; // 0x10 prescalers
} RTC_TypeDef;

#define RTC ((RTC_TypeDef*)0x46007800u)

// RTC->TR
#define RTC_TR_SU_SHIFT 0u // seconds units
#define RTC_TR_ST_SHIFT 4u // seconds tens (3 bits)
#define RTC_TR_MNU_SHIFT 8u
#define RTC_TR_MNT_SHIFT 12u // 3 bits
#define RTC_TR_HU_SHIFT 16u
#define RTC_TR_HT_SHIFT 20u // 2 bits
#define RTC_TR_PM KOVA_BIT(22)
// RTC->DR
#define RTC_DR_DU_SHIFT 0u
#define RTC_DR_DT_SHIFT 4u // 2 bits
#define RTC_DR_MU_SHIFT 8u
#define RTC_DR_MT KOVA_BIT(12)
#define RTC_DR_WDU_SHIFT 13u // 3 bits, 1 = Monday
#define RTC_DR_YU_SHIFT 16u
#define RTC_DR_YT_SHIFT 20u
// RTC->ICSR
#define RTC_ICSR_RSF KOVA_BIT(5) // calendar shadow registers synchronised
