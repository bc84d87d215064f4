// Registers the card sends on the data lines (SD status, SCR, switch status, extended CSD),
// read by polling the receive FIFO.
#include "sdmmc_internal.h"

#define SDMMC_FIFO_HALF_WORDS (SDMMC_FIFO_WORDS / 2u)

static void sdmmc_store_word(uint8_t* out, uint32_t size, uint32_t* count, uint32_t word) {
    for (uint32_t i = 0; i < 4 && *count < size; i++)
        out[(*count)++] = (uint8_t)(word >> (8u * i));
}

uint32_t sdmmc_read_register(
    uint8_t* out,
    uint32_t size,
    uint64_t data_timeout_us,
    uint32_t (*send)(uint32_t argument),
    uint32_t argument) {
    uint32_t clock_hz = sdmmc_host_card_clock_hz(SDMMC_KERNEL_CLOCK_HZ, sdmmc_card.bus.clock_div);
    uint64_t clocks = (uint64_t)clock_hz * data_timeout_us / 1000000u;
    SdmmcDataConfig data = {
        clocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)clocks, size, size, true};
    sdmmc_host_clear(SDMMC1, SDMMC_STAR_DATA_FLAGS);
    sdmmc_host_arm_data(SDMMC1, &data);
    uint32_t error = send(argument);
    if (error != KovaHalSdErrorNone) {
        sdmmc_host_stop_data(SDMMC1);
        return error;
    }

    // The data timer ends a transfer the card never sends; this limit only ends the wait when the
    // data path itself never reports.
    KovaHalCortexDeadline deadline;
    kova_hal_cortex_deadline_start(&deadline, 2u * data_timeout_us);
    uint32_t count = 0;
    uint32_t star;
    for (;;) {
        star = sdmmc_host_status(SDMMC1);
        if (star & (SDMMC_STAR_RXOVERR | SDMMC_STAR_DCRCFAIL | SDMMC_STAR_DTIMEOUT))
            break;
        if ((star & SDMMC_STAR_RXFIFOHF) && count < size) {
            for (uint32_t i = 0; i < SDMMC_FIFO_HALF_WORDS; i++)
                sdmmc_store_word(out, size, &count, sdmmc_host_fifo_read(SDMMC1));
            continue;
        }
        if (star & SDMMC_STAR_DATAEND)
            break;
        if (kova_hal_cortex_deadline_expired(&deadline)) {
            error = KovaHalSdErrorTimeout;
            break;
        }
    }
    if (star & SDMMC_STAR_DTIMEOUT)
        error = KovaHalSdErrorDataTimeout;
    else if (star & SDMMC_STAR_DCRCFAIL)
        error = KovaHalSdErrorDataCrcFail;
    else if (star & SDMMC_STAR_RXOVERR)
        error = KovaHalSdErrorRxOverrun;
    // What arrived after the last half-full FIFO.
    while (error == KovaHalSdErrorNone && count < size &&
           !(sdmmc_host_status(SDMMC1) & SDMMC_STAR_RXFIFOE))
        sdmmc_store_word(out, size, &count, sdmmc_host_fifo_read(SDMMC1));
    if (error == KovaHalSdErrorNone && count < size)
        error = KovaHalSdErrorDataCrcFail;
    sdmmc_host_stop_data(SDMMC1);
    sdmmc_host_clear(SDMMC1, SDMMC_STAR_DATA_FLAGS);
    return error;
}
