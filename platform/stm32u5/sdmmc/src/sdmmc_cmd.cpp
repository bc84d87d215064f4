// The card commands: each one sends a command and checks the response its kind has.
#include <sdmmc_host.h>

#include <stddef.h>

namespace {

uint32_t r1(SDMMC_Type* sdmmc, uint32_t index, uint32_t argument, uint32_t options = 0) {
    sdmmc_host_send_command(sdmmc, index, argument, SdmmcResponseShort, options);
    return sdmmc_host_wait_r1(sdmmc, index, NULL);
}

uint32_t r3(SDMMC_Type* sdmmc, uint32_t index, uint32_t argument, uint32_t* ocr) {
    sdmmc_host_send_command(sdmmc, index, argument, SdmmcResponseShortNoCrc, 0);
    return sdmmc_host_wait_r3(sdmmc, ocr);
}

uint32_t r2(SDMMC_Type* sdmmc, uint32_t index, uint32_t argument, uint32_t words[4]) {
    sdmmc_host_send_command(sdmmc, index, argument, SdmmcResponseLong, 0);
    return sdmmc_host_wait_r2(sdmmc, words);
}

uint32_t rca_argument(uint32_t rca) {
    return rca << 16;
}

} // namespace

uint32_t sdmmc_cmd_go_idle(SDMMC_Type* sdmmc) {
    sdmmc_host_send_command(sdmmc, 0, 0, SdmmcResponseNone, 0);
    return sdmmc_host_wait_sent(sdmmc);
}

uint32_t sdmmc_cmd_mmc_send_op_cond(SDMMC_Type* sdmmc, uint32_t argument, uint32_t* ocr) {
    return r3(sdmmc, 1, argument, ocr);
}

uint32_t sdmmc_cmd_all_send_cid(SDMMC_Type* sdmmc, uint32_t cid[4]) {
    return r2(sdmmc, 2, 0, cid);
}

uint32_t sdmmc_cmd_sd_send_rca(SDMMC_Type* sdmmc, uint16_t* rca) {
    sdmmc_host_send_command(sdmmc, 3, 0, SdmmcResponseShort, 0);
    return sdmmc_host_wait_r6(sdmmc, 3, rca);
}

uint32_t sdmmc_cmd_mmc_set_rca(SDMMC_Type* sdmmc, uint16_t rca) {
    return r1(sdmmc, 3, rca_argument(rca));
}

uint32_t sdmmc_cmd_mmc_switch(SDMMC_Type* sdmmc, uint32_t argument) {
    return r1(sdmmc, 6, argument);
}

uint32_t sdmmc_cmd_sd_switch(SDMMC_Type* sdmmc, uint32_t argument) {
    return r1(sdmmc, 6, argument, SDMMC_CMDR_CMDTRANS);
}

uint32_t sdmmc_cmd_select(SDMMC_Type* sdmmc, uint32_t rca) {
    return r1(sdmmc, 7, rca_argument(rca));
}

uint32_t sdmmc_cmd_send_if_cond(SDMMC_Type* sdmmc, uint32_t argument) {
    sdmmc_host_send_command(sdmmc, 8, argument, SdmmcResponseShort, 0);
    return sdmmc_host_wait_r7(sdmmc, argument);
}

uint32_t sdmmc_cmd_mmc_send_ext_csd(SDMMC_Type* sdmmc) {
    return r1(sdmmc, 8, 0, SDMMC_CMDR_CMDTRANS);
}

uint32_t sdmmc_cmd_send_csd(SDMMC_Type* sdmmc, uint32_t rca, uint32_t csd[4]) {
    return r2(sdmmc, 9, rca_argument(rca), csd);
}

uint32_t sdmmc_cmd_stop_transmission(SDMMC_Type* sdmmc) {
    return r1(sdmmc, 12, 0, SDMMC_CMDR_CMDSTOP);
}

uint32_t sdmmc_cmd_send_status(SDMMC_Type* sdmmc, uint32_t rca, uint32_t* status) {
    sdmmc_host_send_command(sdmmc, 13, rca_argument(rca), SdmmcResponseShort, 0);
    return sdmmc_host_wait_r1(sdmmc, 13, status);
}

uint32_t sdmmc_cmd_block_length(SDMMC_Type* sdmmc, uint32_t length) {
    return r1(sdmmc, 16, length);
}

uint32_t sdmmc_cmd_read_single_block(SDMMC_Type* sdmmc, uint32_t address) {
    return r1(sdmmc, 17, address, SDMMC_CMDR_CMDTRANS);
}

uint32_t sdmmc_cmd_read_multi_block(SDMMC_Type* sdmmc, uint32_t address) {
    return r1(sdmmc, 18, address, SDMMC_CMDR_CMDTRANS);
}

uint32_t sdmmc_cmd_write_single_block(SDMMC_Type* sdmmc, uint32_t address) {
    return r1(sdmmc, 24, address, SDMMC_CMDR_CMDTRANS);
}

uint32_t sdmmc_cmd_write_multi_block(SDMMC_Type* sdmmc, uint32_t address) {
    return r1(sdmmc, 25, address, SDMMC_CMDR_CMDTRANS);
}

uint32_t sdmmc_cmd_app(SDMMC_Type* sdmmc, uint32_t rca) {
    return r1(sdmmc, 55, rca_argument(rca));
}

uint32_t sdmmc_cmd_app_bus_width(SDMMC_Type* sdmmc, uint32_t width) {
    return r1(sdmmc, 6, width);
}

uint32_t sdmmc_cmd_app_sd_status(SDMMC_Type* sdmmc) {
    return r1(sdmmc, 13, 0, SDMMC_CMDR_CMDTRANS);
}

uint32_t sdmmc_cmd_app_send_op_cond(SDMMC_Type* sdmmc, uint32_t argument, uint32_t* ocr) {
    return r3(sdmmc, 41, argument, ocr);
}

uint32_t sdmmc_cmd_app_send_scr(SDMMC_Type* sdmmc) {
    return r1(sdmmc, 51, 0, SDMMC_CMDR_CMDTRANS);
}
