#pragma once
// System configuration controller (SYSCFG) of the STM32U5, non-secure alias.

#include "reg.h"

typedef struct {
    KovaReg32 SECCFGR; // 0x00
    KovaReg32 CFGR1;   // 0x04
    KovaReg32 FPUIMR;  // 0x08 which floating-point exceptions raise the FPU interrupt
    KovaReg32 CNSLCKR; // 0x0C
    KovaReg32 CSLCKR;  // 0x10
    KovaReg32 CFGR2;   // 0x14
} SYSCFG_Type;

#define SYSCFG_BASE 0x46000400u
#define SYSCFG ((SYSCFG_Type*)SYSCFG_BASE)

// FPUIMR: one enable per exception (invalid operation, divide by zero, underflow, overflow,
// input denormal, inexact).
#define SYSCFG_FPUIMR_FPU_IE_MASK 0x3Fu
