#pragma once
// Advanced and general-purpose timers of the STM32U5 (TIM5, TIM8), non-secure aliases. Only the
// registers and bits of this board's scan and grey-scale clock set-up are named.

#include "reg.h"

typedef struct {
    KovaReg32 CR1;   // 0x00
    KovaReg32 CR2;   // 0x04 trigger output
    KovaReg32 SMCR;  // 0x08 slave mode, trigger selection
    KovaReg32 DIER;  // 0x0C interrupt and DMA enables
    KovaReg32 SR;    // 0x10 status (write 0 to clear a flag)
    KovaReg32 EGR;   // 0x14
    KovaReg32 CCMR1; // 0x18 channels 1, 2
    KovaReg32 CCMR2; // 0x1C channels 3, 4
    KovaReg32 CCER;  // 0x20
    KovaReg32 CNT;   // 0x24
    KovaReg32 PSC;   // 0x28
    KovaReg32 ARR;   // 0x2C
    KovaReg32 RCR;   // 0x30 repetitions
    KovaReg32 CCR1;  // 0x34
    KovaReg32 CCR2;
    KovaReg32 CCR3;
    KovaReg32 CCR4; // 0x40
    KovaReg32 BDTR; // 0x44 main output enable
} TIM_Type;

#define TIM5_BASE 0x40000C00u
#define TIM8_BASE 0x40013400u
#define TIM5 ((TIM_Type*)TIM5_BASE)
#define TIM8 ((TIM_Type*)TIM8_BASE)
#define TIM_REGISTER_SPAN 0x400u

#define TIM_CR1_CEN KOVA_BIT(0)
#define TIM_CR1_OPM KOVA_BIT(3)
#define TIM_CR2_MMS_UPDATE (0x2u << 4)
#define TIM_SMCR_SMS_TRIGGER 0x6u // counter starts at a trigger
#define TIM_SMCR_TS_SHIFT 4u      // with bits 21:20 as TS[4:3]
#define TIM_DIER_UIE KOVA_BIT(0)
#define TIM_DIER_CC1IE KOVA_BIT(1)
#define TIM_DIER_UDE KOVA_BIT(8)
#define TIM_SR_UIF KOVA_BIT(0)
#define TIM_SR_CC1IF KOVA_BIT(1)
#define TIM_EGR_UG KOVA_BIT(0)
#define TIM_CCMR_OC_TOGGLE 0x3u
#define TIM_CCMR_OC_PWM1 0x6u
#define TIM_CCMR1_OC1M_SHIFT 4u
#define TIM_CCMR1_OC2M_SHIFT 12u
#define TIM_CCMR2_OC4M_SHIFT 12u
#define TIM_CCER_CC1E KOVA_BIT(0)
#define TIM_CCER_CC1P KOVA_BIT(1)
#define TIM_CCER_CC2E KOVA_BIT(4)
#define TIM_CCER_CC2P KOVA_BIT(5)
#define TIM_CCER_CC4NE KOVA_BIT(14)
#define TIM_CCER_CC4NP KOVA_BIT(15)
#define TIM_BDTR_MOE KOVA_BIT(15)
