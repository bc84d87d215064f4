// Memory protection unit set-up.
#include <hal/mpu/kova_hal_mpu.h>

#include <kova/core/log.h>

#include "cortex.h"
#include "mpu.h"

#define TAG "MPU"

// The first megabyte holds nothing this image uses, so any access there is a bad pointer.
#define KOVA_HAL_MPU_NULL_LIMIT 0x100000u
#define KOVA_HAL_MPU_STACK_GUARD_ALIGN 64u

typedef enum {
    KovaHalMpuRegionNullA = 0,
    KovaHalMpuRegionNullB = 1,
    KovaHalMpuRegionStackGuard = 2,
} KovaHalMpuRegion;

// Memory attribute slots in MAIR0.
#define KOVA_HAL_MPU_ATTR_DEVICE 0u // Device-nGnRnE
#define KOVA_HAL_MPU_ATTR_NORMAL 1u // Normal, write-back, read/write allocate
#define KOVA_HAL_MPU_MAIR0                                                                         \
    ((0x00u << (8 * KOVA_HAL_MPU_ATTR_DEVICE)) | (0xFFu << (8 * KOVA_HAL_MPU_ATTR_NORMAL)))

static void kova_hal_mpu_region_set(
    KovaHalMpuRegion region, uint32_t base, uint32_t limit, uint32_t access, uint32_t attr) {
    MPU->RNR = region;
    MPU->RBAR = (base & MPU_RBAR_BASE_MASK) | access;
    MPU->RLAR = (limit & MPU_RLAR_LIMIT_MASK) | (attr << MPU_RLAR_ATTR_SHIFT) | MPU_RLAR_EN;
}

void kova_hal_mpu_init(void) {
    MPU->CTRL = 0;
    cortex_dsb();
    MPU->MAIR0 = KOVA_HAL_MPU_MAIR0;

    // Armv8-M has no no-access permission; an access that hits two enabled regions faults
    // whatever their permissions, so two identical regions make the range inaccessible.
    uint32_t null_last = KOVA_HAL_MPU_NULL_LIMIT - MPU_REGION_ALIGN;
    uint32_t null_access = MPU_RBAR_AP_RO_PRIV | MPU_RBAR_XN;
    kova_hal_mpu_region_set(
        KovaHalMpuRegionNullA, 0, null_last, null_access, KOVA_HAL_MPU_ATTR_DEVICE);
    kova_hal_mpu_region_set(
        KovaHalMpuRegionNullB, 0, null_last, null_access, KOVA_HAL_MPU_ATTR_DEVICE);

    // Everything else keeps the default memory map for privileged code.
    MPU->CTRL = MPU_CTRL_ENABLE | MPU_CTRL_PRIVDEFENA;
    cortex_dsb();
    cortex_isb();

    KOVA_LOG_I(TAG, "Init OK");
}

void kova_hal_mpu_set_stack_protection(uint32_t* stack) {
    uint32_t start = (uint32_t)(uintptr_t)stack;
    uint32_t guard =
        (start + KOVA_HAL_MPU_STACK_GUARD_ALIGN - 1) & ~(KOVA_HAL_MPU_STACK_GUARD_ALIGN - 1);
    // A region's limit names its last 32-byte block, so base == limit covers exactly 32 bytes.
    kova_hal_mpu_region_set(
        KovaHalMpuRegionStackGuard,
        guard,
        guard,
        MPU_RBAR_AP_RO_PRIV | MPU_RBAR_XN,
        KOVA_HAL_MPU_ATTR_NORMAL);
}
