#pragma once
// Memory protection unit of the Cortex-M33 (Armv8-M layout, 8 regions on the STM32U5).
// A region covers [base, limit] with 32-byte granularity; an access that hits two enabled
// regions at once is a MemManage fault.

#include "reg.h"

typedef struct {
    KovaReg32 TYPE; // 0xE000ED90
    KovaReg32 CTRL; // 0xE000ED94
    KovaReg32 RNR;  // 0xE000ED98 region selected by RBAR/RLAR
    KovaReg32 RBAR; // 0xE000ED9C base, shareability, access, execute-never
    KovaReg32 RLAR; // 0xE000EDA0 limit, attribute index, enable
    KovaReg32 RBAR_A1;
    KovaReg32 RLAR_A1;
    KovaReg32 RBAR_A2;
    KovaReg32 RLAR_A2;
    KovaReg32 RBAR_A3;
    KovaReg32 RLAR_A3;
    uint32_t reserved0;
    KovaReg32 MAIR0; // 0xE000EDC0 memory attributes 0-3, one byte each
    KovaReg32 MAIR1;
} MPU_Type;

#define MPU ((MPU_Type*)0xE000ED90u)

#define MPU_CTRL_ENABLE KOVA_BIT(0)
#define MPU_CTRL_HFNMIENA KOVA_BIT(1)
#define MPU_CTRL_PRIVDEFENA KOVA_BIT(2) // privileged code uses the default map outside regions

#define MPU_RBAR_XN KOVA_BIT(0)
#define MPU_RBAR_AP_RW_PRIV (0x0u << 1)
#define MPU_RBAR_AP_RO_PRIV (0x2u << 1)
#define MPU_RBAR_BASE_MASK 0xFFFFFFE0u

#define MPU_RLAR_EN KOVA_BIT(0)
#define MPU_RLAR_ATTR_SHIFT 1u
#define MPU_RLAR_LIMIT_MASK 0xFFFFFFE0u

#define MPU_REGION_ALIGN 32u
