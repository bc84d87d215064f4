// eMMC identification and configuration.
#include "sdmmc_internal.h"

#include <kova/core/log.h>

#define MMC_OP_COND_ARGUMENT 0xC0FF8000u // sector addressing, 2.7-3.6 V
#define MMC_HIGH_CAPACITY_OCR 0xC0u      // top byte of the answer of a sector-addressed device
#define MMC_RCA 2u
#define MMC_SWITCH_WRITE_BYTE 0x03000000u
#define MMC_BUS_WIDTH_4 1u
#define MMC_BUS_WIDTH_4_DDR 5u
#define MMC_C_SIZE_IN_EXT_CSD 0xFFFu // the size is the extended CSD's SEC_COUNT

static uint32_t sdmmc_mmc_power_on(void) {
    uint32_t error = sdmmc_cmd_go_idle(SDMMC1);
    if (error != KovaHalSdErrorNone)
        return error;
    uint32_t ocr = 0;
    uint32_t tries = 0;
    while (!(ocr & SDMMC_OCR_POWER_UP_DONE)) {
        if (tries++ == SDMMC_POLL_LIMIT)
            return KovaHalSdErrorInvalidVoltRange;
        error = sdmmc_cmd_mmc_send_op_cond(SDMMC1, MMC_OP_COND_ARGUMENT, &ocr);
        if (error != KovaHalSdErrorNone)
            return error;
    }
    if ((ocr >> 24) == MMC_HIGH_CAPACITY_OCR) {
        KOVA_LOG_D(SDMMC_TAG, "Found high capacity MMC");
        sdmmc_card.info.type = KovaHalSdTypeMMCHighCapacity;
    } else {
        KOVA_LOG_D(SDMMC_TAG, "Found low capacity MMC");
        sdmmc_card.info.type = KovaHalSdTypeMMCLowCapacity;
    }
    return KovaHalSdErrorNone;
}

static uint32_t sdmmc_send_ext_csd(uint32_t argument) {
    (void)argument;
    return sdmmc_cmd_mmc_send_ext_csd(SDMMC1);
}

static uint32_t sdmmc_mmc_init_card(void) {
    uint32_t cid[4];
    uint32_t error = sdmmc_cmd_all_send_cid(SDMMC1, cid);
    if (error != KovaHalSdErrorNone)
        return error;
    error = sdmmc_cmd_mmc_set_rca(SDMMC1, MMC_RCA);
    if (error != KovaHalSdErrorNone)
        return error;
    sdmmc_card.card_rca = MMC_RCA;
    uint32_t csd[4];
    error = sdmmc_cmd_send_csd(SDMMC1, MMC_RCA, csd);
    if (error != KovaHalSdErrorNone)
        return error;
    error = sdmmc_cmd_select(SDMMC1, MMC_RCA);
    if (error != KovaHalSdErrorNone)
        return error;
    uint32_t status = 0;
    error = sdmmc_cmd_send_status(SDMMC1, MMC_RCA, &status);
    if (error != KovaHalSdErrorNone)
        return error;
    error = sdmmc_read_register(
        sdmmc_card.ext_csd.raw,
        sizeof(sdmmc_card.ext_csd.raw),
        SDMMC_STEP_TIMEOUT_US,
        sdmmc_send_ext_csd,
        0);
    if (error != KovaHalSdErrorNone)
        return error;
    sdmmc_card.info.logical_block_count =
        sdmmc_decode_csd(csd, sdmmc_card.info.type, &sdmmc_card.ext_csd, &sdmmc_card.csd);
    // Only devices above 2 GB use sector addresses, and those give C_SIZE its largest value. A
    // device in sector mode with another C_SIZE would be written at the wrong blocks.
    if (sdmmc_card.info.type == KovaHalSdTypeMMCHighCapacity &&
        sdmmc_card.csd.device_size != MMC_C_SIZE_IN_EXT_CSD)
        return KovaHalSdErrorUnsupportedFeature;
    sdmmc_decode_cid(
        cid, sdmmc_card.info.type, sdmmc_card.ext_csd.raw[EXT_CSD_REV], &sdmmc_card.info);
    return KovaHalSdErrorNone;
}

// CMD6 writing one byte of the extended CSD, then CMD13 until the card is ready for data again.
static uint32_t sdmmc_mmc_switch(uint32_t index, uint32_t value) {
    uint32_t error =
        sdmmc_cmd_mmc_switch(SDMMC1, MMC_SWITCH_WRITE_BYTE | (index << 16) | (value << 8));
    if (error != KovaHalSdErrorNone)
        return error;
    for (uint32_t polls = 0; polls < SDMMC_POLL_LIMIT; polls++) {
        uint32_t status = 0;
        error = sdmmc_cmd_send_status(SDMMC1, sdmmc_card.card_rca, &status);
        if (error != KovaHalSdErrorNone)
            return error;
        if (status & SDMMC_CARD_STATUS_SWITCH_ERROR)
            return KovaHalSdErrorGeneralUnknownErr;
        if (status & SDMMC_CARD_STATUS_READY_FOR_DATA) {
            sdmmc_card.ext_csd.raw[index] = (uint8_t)value;
            return KovaHalSdErrorNone;
        }
    }
    return KovaHalSdErrorTimeout;
}

static SdmmcMmcMode sdmmc_mmc_target_mode(void) {
    return sdmmc_mmc_choose_mode(
        sdmmc_card.ext_csd.raw[EXT_CSD_DEVICE_TYPE],
        SdmmcBusWidth4,
        SDMMC_KERNEL_CLOCK_HZ,
        sdmmc_card.bus.clock_div);
}

static uint32_t sdmmc_mmc_wide_bus_mode(void) {
    // The power class goes with the bus width and the timing the card will run at.
    uint8_t power_class =
        sdmmc_mmc_power_class(&sdmmc_card.ext_csd, sdmmc_mmc_target_mode(), SdmmcBusWidth4);
    if (power_class != sdmmc_card.ext_csd.raw[EXT_CSD_POWER_CLASS]) {
        uint32_t error = sdmmc_mmc_switch(EXT_CSD_POWER_CLASS, power_class);
        if (error != KovaHalSdErrorNone)
            return error;
    }
    uint32_t error = sdmmc_mmc_switch(EXT_CSD_BUS_WIDTH, MMC_BUS_WIDTH_4);
    if (error != KovaHalSdErrorNone)
        return error;
    sdmmc_card.bus.bus_width = SdmmcBusWidth4;
    sdmmc_host_set_bus(SDMMC1, &sdmmc_card.bus);
    return KovaHalSdErrorNone;
}

static uint32_t sdmmc_mmc_config_speed_bus_mode(void) {
    SdmmcMmcMode mode = sdmmc_mmc_target_mode();
    if (mode.high_speed) {
        uint32_t error = sdmmc_mmc_switch(EXT_CSD_HS_TIMING, 1);
        if (error != KovaHalSdErrorNone)
            return error;
        sdmmc_card.bus.clock_div = mode.clock_div;
        sdmmc_host_set_bus(SDMMC1, &sdmmc_card.bus);
        if (mode.ddr) {
            error = sdmmc_mmc_switch(EXT_CSD_BUS_WIDTH, MMC_BUS_WIDTH_4_DDR);
            if (error != KovaHalSdErrorNone)
                return error;
            sdmmc_card.bus.ddr = true;
            sdmmc_host_set_bus(SDMMC1, &sdmmc_card.bus);
        }
        sdmmc_card.info.speed = KovaHalSdSpeedHigh;
    }
    return sdmmc_wait_for_transfer_state(SDMMC_STEP_TIMEOUT_US);
}

uint32_t sdmmc_init_mmc(void) {
    sdmmc_start_identification();
    uint32_t error = sdmmc_mmc_power_on();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_mmc_power_on failed with error 0x%08x", (unsigned)error);
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_init_mmc failed");
        return error;
    }
    error = sdmmc_mmc_init_card();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_mmc_init_card failed with error 0x%08x", (unsigned)error);
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_init_mmc failed");
        return error;
    }
    error = sdmmc_set_block_length();
    if (error != KovaHalSdErrorNone)
        return error;
    error = sdmmc_mmc_wide_bus_mode();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_mmc_wide_bus_mode failed");
        return error;
    }
    error = sdmmc_mmc_config_speed_bus_mode();
    if (error != KovaHalSdErrorNone)
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_mmc_config_speed_bus_mode failed");
    return error;
}
