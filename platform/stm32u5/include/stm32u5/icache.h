#pragma once
// Instruction cache (ICACHE) of the STM32U5, non-secure alias.

#include "reg.h"

typedef struct {
    KovaReg32 CR; // 0x00
    KovaReg32 SR; // 0x04
    KovaReg32 IER;
    KovaReg32 FCR;
    KovaReg32 HMONR; // 0x10 hit monitor
    KovaReg32 MMONR; // 0x14 miss monitor
} ICACHE_Type;

#define ICACHE_BASE 0x40030400u
#define ICACHE ((ICACHE_Type*)ICACHE_BASE)

#define ICACHE_CR_EN KOVA_BIT(0)
#define ICACHE_CR_CACHEINV KOVA_BIT(1)
#define ICACHE_CR_WAYSEL KOVA_BIT(2) // 0: direct mapped, 1: 2-way set associative

#define ICACHE_SR_BUSYF KOVA_BIT(0)
#define ICACHE_SR_BSYENDF KOVA_BIT(1)
#define ICACHE_SR_ERRF KOVA_BIT(2)
