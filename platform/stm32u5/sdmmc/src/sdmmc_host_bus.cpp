// Card clock, bus width and bus power.
#include <sdmmc_host.h>

void sdmmc_host_set_bus(SDMMC_Type* sdmmc, const SdmmcBusConfig* config) {
    uint32_t clkcr = sdmmc->CLKCR;
    clkcr &=
        ~(SDMMC_CLKCR_CLKDIV_MASK | SDMMC_CLKCR_WIDBUS_MASK | SDMMC_CLKCR_PWRSAV |
          SDMMC_CLKCR_HWFC_EN | SDMMC_CLKCR_DDR | SDMMC_CLKCR_NEGEDGE | SDMMC_CLKCR_BUSSPEED);
    clkcr |= config->clock_div & SDMMC_CLKCR_CLKDIV_MASK;
    clkcr |= ((uint32_t)config->bus_width << SDMMC_CLKCR_WIDBUS_SHIFT) & SDMMC_CLKCR_WIDBUS_MASK;
    if (config->power_save)
        clkcr |= SDMMC_CLKCR_PWRSAV;
    if (config->flow_control)
        clkcr |= SDMMC_CLKCR_HWFC_EN;
    // Double data rate needs a divided clock: the bypassed kernel clock has no usable second edge.
    if (config->ddr && config->clock_div != 0)
        clkcr |= SDMMC_CLKCR_DDR;
    sdmmc->CLKCR = clkcr;
}

uint32_t sdmmc_host_card_clock_hz(uint32_t kernel_hz, uint32_t clock_div) {
    return clock_div == 0 ? kernel_hz : kernel_hz / (2u * clock_div);
}

void sdmmc_host_power_on(SDMMC_Type* sdmmc) {
    sdmmc->POWER = SDMMC_POWER_PWRCTRL_ON;
}

void sdmmc_host_power_off(SDMMC_Type* sdmmc) {
    sdmmc->POWER = SDMMC_POWER_PWRCTRL_OFF;
}
