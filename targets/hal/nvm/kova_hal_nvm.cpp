// The persistent record in backup SRAM.
#include <hal/nvm/kova_hal_nvm.h>

#include "kova_hal_nvm_data.h"

#include <kova/core/check.h>
#include <kova/core/log.h>

#include "dbgmcu.h"
#include "memmap.h"
#include "pwr.h"
#include "rcc.h"

#define TAG "KovaHalNvm"

#define KOVA_HAL_NVM_FLAG_BITS 32u

static volatile NvmData* kova_hal_nvm_data(void) {
    return (volatile NvmData*)BKPSRAM_BASE;
}

void kova_hal_nvm_init_early(void) {
    // The power controller gates write access to the backup domain; backup SRAM needs its own
    // bus clock to be read at all.
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    RCC->AHB1ENR |= RCC_AHB1ENR_BKPSRAMEN;
    PWR->DBPR |= PWR_DBPR_DBP;
    while (!(PWR->DBPR & PWR_DBPR_DBP)) {
    }

    volatile NvmData* data = kova_hal_nvm_data();
    if (data->header.magic != NVM_MAGIC || data->header.version != NVM_VERSION)
        kova_hal_nvm_reset();

    if (kova_hal_nvm_is_flag_set(KovaHalNvmFlagDebug)) {
        DBGMCU->CR |= DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
        kova_log_set_level(KovaLogLevelDebug);
    } else {
        DBGMCU->CR &= ~(DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
        kova_log_set_level(KovaLogLevelDefault);
    }
}

void kova_hal_nvm_init(void) {
    KOVA_LOG_I(TAG, "Init OK");
}

void kova_hal_nvm_reset(void) {
    volatile uint8_t* bytes = (volatile uint8_t*)kova_hal_nvm_data();
    for (size_t i = 0; i < sizeof(NvmData); i++)
        bytes[i] = 0;
    volatile NvmData* data = kova_hal_nvm_data();
    data->header.magic = NVM_MAGIC;
    data->header.version = NVM_VERSION;
}

bool kova_hal_nvm_is_flag_set(uint32_t flag) {
    if (flag >= KOVA_HAL_NVM_FLAG_BITS)
        return false;
    return (kova_hal_nvm_data()->flags & (1u << flag)) != 0;
}

KovaHalNvmBootMode kova_hal_nvm_get_boot_mode(void) {
    return (KovaHalNvmBootMode)kova_hal_nvm_data()->boot_mode;
}

void kova_hal_nvm_set_flag(uint32_t flag) {
    kova_check(flag < KOVA_HAL_NVM_FLAG_BITS);
    volatile NvmData* data = kova_hal_nvm_data();
    data->flags = data->flags | (1u << flag);
}

void kova_hal_nvm_clear_flag(uint32_t flag) {
    kova_check(flag < KOVA_HAL_NVM_FLAG_BITS);
    volatile NvmData* data = kova_hal_nvm_data();
    data->flags = data->flags & ~(1u << flag);
}

void kova_hal_nvm_set_boot_mode(KovaHalNvmBootMode mode) {
    kova_hal_nvm_data()->boot_mode = (uint8_t)mode;
}
