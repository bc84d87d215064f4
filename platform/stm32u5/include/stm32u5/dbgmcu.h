#pragma once
// Debug support unit (DBGMCU) of the STM32U5. Layout after the DBGMCU register map of the
// reference manual; only the bits the firmware uses are named.

#include "reg.h"

typedef struct {
    KovaReg32 IDCODE;   // 0x00 device and revision identifiers
    KovaReg32 CR;       // 0x04 debug in low-power modes, trace pins
    KovaReg32 APB1LFZR; // 0x08 peripherals frozen while the core is halted
    KovaReg32 APB1HFZR;
    KovaReg32 APB2FZR; // 0x10
    KovaReg32 APB3FZR;
    uint32_t reserved0[2];
    KovaReg32 AHB1FZR; // 0x20
    uint32_t reserved1;
    KovaReg32 AHB3FZR; // 0x28
} DBGMCU_Type;

#define DBGMCU_BASE 0xE0044000u
#define DBGMCU ((DBGMCU_Type*)DBGMCU_BASE)

// CR: keep the debug connection (clocks and core supply) alive in Stop and Standby modes.
#define DBGMCU_CR_DBG_STOP KOVA_BIT(1)
#define DBGMCU_CR_DBG_STANDBY KOVA_BIT(2)
