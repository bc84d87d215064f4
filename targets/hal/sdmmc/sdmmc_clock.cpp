// The card clocks the driver chooses. The card clock is the kernel clock divided by
// 2 x CLKDIV, or the kernel clock itself for CLKDIV 0.
#include "sdmmc_internal.h"

#define SDMMC_IDENTIFICATION_HZ 400000u
#define SD_NORMAL_SPEED_HZ 25000000u
#define SD_HIGH_SPEED_HZ 50000000u
#define MMC_HIGH_SPEED_HZ 52000000u

uint32_t sdmmc_identification_clock_div(uint32_t kernel_hz) {
    return kernel_hz / (2u * SDMMC_IDENTIFICATION_HZ);
}

uint32_t sdmmc_sd_clock_div(uint32_t kernel_hz, KovaHalSdSpeed speed) {
    // No 1.8 V signalling is ever negotiated, so an ultra-high-speed card runs at high speed.
    uint32_t limit = speed == KovaHalSdSpeedNormal ? SD_NORMAL_SPEED_HZ : SD_HIGH_SPEED_HZ;
    if (kernel_hz <= limit)
        return 0;
    // Rounded up: a divider rounded down would clock the card above its limit.
    return (kernel_hz + 2u * limit - 1u) / (2u * limit);
}

static uint32_t sdmmc_mmc_high_speed_div(uint32_t kernel_hz) {
    return kernel_hz > MMC_HIGH_SPEED_HZ ? kernel_hz / (2u * MMC_HIGH_SPEED_HZ) + 1u : 0u;
}

SdmmcMmcMode sdmmc_mmc_choose_mode(
    uint8_t device_type, SdmmcBusWidth width, uint32_t kernel_hz, uint32_t current_div) {
    SdmmcMmcMode mode = {false, false, current_div};
    bool wide = width == SdmmcBusWidth4 || width == SdmmcBusWidth8;
    if ((wide && (device_type & EXT_CSD_DEVICE_TYPE_DDR_52)) ||
        (device_type & EXT_CSD_DEVICE_TYPE_HS_52)) {
        mode.high_speed = true;
        mode.clock_div = sdmmc_mmc_high_speed_div(kernel_hz);
        // Dual data rate needs a divided clock.
        mode.ddr = wide && (device_type & EXT_CSD_DEVICE_TYPE_DDR_52) && mode.clock_div != 0;
    }
    return mode;
}

uint8_t
sdmmc_mmc_power_class(const CardExtendedCSDRegister* ext, SdmmcMmcMode mode, SdmmcBusWidth width) {
    uint8_t field = mode.ddr          ? ext->raw[EXT_CSD_PWR_CL_DDR_52_360]
                    : mode.high_speed ? ext->raw[EXT_CSD_PWR_CL_52_360]
                                      : ext->raw[EXT_CSD_PWR_CL_26_360];
    // The low nibble is the class for a 4-bit bus, the high nibble for an 8-bit bus.
    return width == SdmmcBusWidth8 ? (uint8_t)(field >> 4) : (uint8_t)(field & 0x0Fu);
}
