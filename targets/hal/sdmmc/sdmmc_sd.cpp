// SD card identification and configuration.
#include "sdmmc_internal.h"

#include <kova/core/log.h>

#define SD_IF_COND_ARGUMENT 0x1AAu // 2.7-3.6 V, check pattern 0xAA
// High capacity supported, 1.8 V switch request, 3.2-3.3 V window.
#define SD_OP_COND_ARGUMENT 0xC1100000u
#define SD_BUS_WIDTH_4 2u
#define SD_SCR_BUS_WIDTH_4 0x4u          // SD_BUS_WIDTHS bit 2
#define SD_SWITCH_HIGH_SPEED 0x80FFFFF1u // set function 1 of group 1, keep the others
#define SD_STATUS_BYTES 64u
#define SD_SCR_BYTES 8u

static uint32_t sdmmc_power_on(void) {
    uint32_t error = sdmmc_cmd_go_idle(SDMMC1);
    if (error != KovaHalSdErrorNone)
        return error;
    error = sdmmc_cmd_send_if_cond(SDMMC1, SD_IF_COND_ARGUMENT);
    if (error == SdmmcErrorCmdTimeout) {
        KOVA_LOG_D(SDMMC_TAG, "No response to CMD8, assume SD card v1.x");
        sdmmc_card.info.version = KovaHalSdVersion1;
        error = sdmmc_cmd_go_idle(SDMMC1);
        if (error != KovaHalSdErrorNone)
            return error;
    } else if (error != KovaHalSdErrorNone) {
        return error;
    } else {
        KOVA_LOG_D(SDMMC_TAG, "Response to CMD8, assume SD card v2.x");
        sdmmc_card.info.version = KovaHalSdVersion2;
    }

    uint32_t ocr = 0;
    uint32_t tries = 0;
    while (!(ocr & SDMMC_OCR_POWER_UP_DONE)) {
        if (tries++ == SDMMC_POLL_LIMIT)
            return KovaHalSdErrorInvalidVoltRange;
        error = sdmmc_cmd_app(SDMMC1, 0);
        if (error != KovaHalSdErrorNone)
            return error;
        error = sdmmc_cmd_app_send_op_cond(SDMMC1, SD_OP_COND_ARGUMENT, &ocr);
        if (error != KovaHalSdErrorNone)
            return error;
    }
    sdmmc_card.info.type = (ocr & SDMMC_OCR_CCS) ? KovaHalSdTypeHCXC : KovaHalSdTypeSC;
    return KovaHalSdErrorNone;
}

static uint32_t sdmmc_init_card(void) {
    uint32_t cid[4];
    uint32_t error = sdmmc_cmd_all_send_cid(SDMMC1, cid);
    if (error != KovaHalSdErrorNone)
        return error;

    KovaHalCortexDeadline deadline;
    kova_hal_cortex_deadline_start(&deadline, SDMMC_STEP_TIMEOUT_US);
    uint16_t rca = 0;
    while (rca == 0) {
        error = sdmmc_cmd_sd_send_rca(SDMMC1, &rca);
        if (error != KovaHalSdErrorNone)
            return error;
        if (rca == 0 && kova_hal_cortex_deadline_expired(&deadline))
            return KovaHalSdErrorTimeout;
    }
    sdmmc_card.card_rca = rca;

    uint32_t csd[4];
    error = sdmmc_cmd_send_csd(SDMMC1, rca, csd);
    if (error != KovaHalSdErrorNone)
        return error;
    sdmmc_card.info.logical_block_count =
        sdmmc_decode_csd(csd, sdmmc_card.info.type, &sdmmc_card.ext_csd, &sdmmc_card.csd);
    // A high-capacity card describes itself in a version 2.0 CSD, a standard-capacity one in a
    // version 1.0 CSD. When the OCR and the CSD disagree, block addresses and byte addresses
    // cannot be told apart, and writes would land on other blocks than the ones asked for.
    uint8_t csd_structure = sdmmc_card.info.type == KovaHalSdTypeHCXC ? 1u : 0u;
    if (sdmmc_card.csd.csd_structure != csd_structure)
        return KovaHalSdErrorUnsupportedFeature;
    sdmmc_decode_cid(cid, sdmmc_card.info.type, 0, &sdmmc_card.info);
    return sdmmc_cmd_select(SDMMC1, rca);
}

static uint32_t sdmmc_send_sd_status(uint32_t rca) {
    uint32_t error = sdmmc_cmd_app(SDMMC1, rca);
    return error != KovaHalSdErrorNone ? error : sdmmc_cmd_app_sd_status(SDMMC1);
}

static uint32_t sdmmc_send_scr(uint32_t rca) {
    uint32_t error = sdmmc_cmd_app(SDMMC1, rca);
    return error != KovaHalSdErrorNone ? error : sdmmc_cmd_app_send_scr(SDMMC1);
}

static uint32_t sdmmc_send_switch(uint32_t argument) {
    return sdmmc_cmd_sd_switch(SDMMC1, argument);
}

static uint32_t sd_mmc_get_card_status(void) {
    uint8_t status[SD_STATUS_BYTES];
    uint32_t error = sdmmc_read_register(
        status, sizeof(status), SDMMC_STEP_TIMEOUT_US, sdmmc_send_sd_status, sdmmc_card.card_rca);
    if (error != KovaHalSdErrorNone)
        return error;
    sdmmc_decode_sd_status(status, &sdmmc_card.status);
    sdmmc_card.info.speed = sdmmc_sd_speed(sdmmc_card.info.type, &sdmmc_card.status);
    return KovaHalSdErrorNone;
}

static uint32_t sdmmc_read_scr(uint8_t scr[SD_SCR_BYTES]) {
    uint32_t error = sdmmc_read_register(
        scr, SD_SCR_BYTES, SDMMC_STEP_TIMEOUT_US, sdmmc_send_scr, sdmmc_card.card_rca);
    if (error == KovaHalSdErrorDataTimeout)
        KOVA_LOG_E(SDMMC_TAG, "SDTIMEOUT");
    else if (error == KovaHalSdErrorDataCrcFail)
        KOVA_LOG_E(SDMMC_TAG, "SDCRCFAIL");
    else if (error == KovaHalSdErrorRxOverrun)
        KOVA_LOG_E(SDMMC_TAG, "SDRXOVERR");
    else if (error == KovaHalSdErrorTimeout)
        KOVA_LOG_E(SDMMC_TAG, "SDMMC_ReadFIFO failed with timeout");
    return error;
}

// Above 25 MHz an SD card must be in its high-speed access mode. A card that declines keeps
// the default mode, and the normal speed.
static uint32_t sdmmc_switch_high_speed(void) {
    uint8_t status[SD_STATUS_BYTES];
    uint32_t error = sdmmc_read_register(
        status, sizeof(status), SDMMC_STEP_TIMEOUT_US, sdmmc_send_switch, SD_SWITCH_HIGH_SPEED);
    if (error != KovaHalSdErrorNone)
        return error;
    if (sdmmc_data_bits(status, 512, 379, 376) != 1)
        sdmmc_card.info.speed = KovaHalSdSpeedNormal;
    return KovaHalSdErrorNone;
}

static uint32_t sdmmc_config_wide_bus_operation(void) {
    uint32_t status = 0;
    uint32_t error = sdmmc_cmd_send_status(SDMMC1, sdmmc_card.card_rca, &status);
    if (error != KovaHalSdErrorNone)
        return error;
    if (status & SDMMC_CARD_STATUS_LOCKED) {
        KOVA_LOG_E(SDMMC_TAG, "SD Card unlock failed");
        return KovaHalSdErrorLockUnlockFailed;
    }
    uint8_t scr[SD_SCR_BYTES];
    error = sdmmc_read_scr(scr);
    if (error != KovaHalSdErrorNone)
        return error;
    if (!(sdmmc_data_bits(scr, 64, 51, 48) & SD_SCR_BUS_WIDTH_4))
        return KovaHalSdErrorRequestNotApplicable;
    error = sdmmc_cmd_app(SDMMC1, sdmmc_card.card_rca);
    if (error != KovaHalSdErrorNone)
        return error;
    error = sdmmc_cmd_app_bus_width(SDMMC1, SD_BUS_WIDTH_4);
    if (error != KovaHalSdErrorNone)
        return error;
    // The card sends on four lines from now on.
    sdmmc_card.bus.bus_width = SdmmcBusWidth4;
    sdmmc_host_set_bus(SDMMC1, &sdmmc_card.bus);

    uint32_t clock_div = sdmmc_sd_clock_div(SDMMC_KERNEL_CLOCK_HZ, sdmmc_card.info.speed);
    if (sdmmc_host_card_clock_hz(SDMMC_KERNEL_CLOCK_HZ, clock_div) > 25000000u) {
        error = sdmmc_switch_high_speed();
        if (error != KovaHalSdErrorNone)
            return error;
        clock_div = sdmmc_sd_clock_div(SDMMC_KERNEL_CLOCK_HZ, sdmmc_card.info.speed);
    }
    SdmmcBusConfig bus = {clock_div, SdmmcBusWidth4, true, true, false};
    sdmmc_host_set_bus(SDMMC1, &bus);
    sdmmc_card.bus = bus;
    return sdmmc_set_block_length();
}

uint32_t sdmmc_init_sdcard(void) {
    sdmmc_start_identification();
    uint32_t error = sdmmc_power_on();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_power_on failed with error 0x%08x", (unsigned)error);
        return error;
    }
    error = sdmmc_init_card();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_init_card failed with error 0x%08x", (unsigned)error);
        return error;
    }
    error = sdmmc_set_block_length();
    if (error != KovaHalSdErrorNone)
        return error;
    error = sd_mmc_get_card_status();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(SDMMC_TAG, "sd_mmc_get_card_status failed");
        return error;
    }
    error = sdmmc_config_wide_bus_operation();
    if (error != KovaHalSdErrorNone) {
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_config_wide_bus_operation failed");
        return error;
    }
    error = sdmmc_wait_for_transfer_state(SDMMC_STEP_TIMEOUT_US);
    if (error != KovaHalSdErrorNone)
        KOVA_LOG_E(SDMMC_TAG, "sdmmc_wait_for_transfer_state failed");
    return error;
}
