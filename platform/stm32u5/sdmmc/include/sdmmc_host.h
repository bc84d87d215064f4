#pragma once
// The SDMMC command layer: sending a command and checking its response, reading the response
// registers, arming the data path, the internal DMA and the FIFO, and the bus clock and width.
// Written against the SDMMC registers (sdmmc.h), so the same code runs on the device and on the
// simulated board.
//
// Calling rules: any context (threads, interrupt handlers, before the scheduler starts); the
// caller serialises access to one peripheral. Nothing here blocks on the kernel: a command waits
// by polling the status register until the command path reports an outcome, which the hardware
// always does within 64 card clocks of the command (a response or a response time-out); a
// peripheral without clock never does, and a bounded number of polls ends that wait as a
// command time-out.

#include <stdbool.h>
#include <stdint.h>

#include "sdmmc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Outcomes of commands and data transfers, as bit flags: the data path and the card status can
// report several at once. The card-status codes come from the error bits of an R1 response.
typedef enum {
    SdmmcErrorNone = 0,
    SdmmcErrorCmdCrcFail = 0x1, // response CRC failed, or a response to another command
    SdmmcErrorDataCrcFail = 0x2,
    SdmmcErrorCmdTimeout = 0x4, // no response
    SdmmcErrorDataTimeout = 0x8,
    SdmmcErrorTxUnderrun = 0x10,
    SdmmcErrorRxOverrun = 0x20,
    SdmmcErrorAddrMisaligned = 0x40, // card status ADDRESS_ERROR
    SdmmcErrorBlockLenErr = 0x80,
    SdmmcErrorEraseSeqErr = 0x100,
    SdmmcErrorBadEraseParam = 0x200,
    SdmmcErrorWriteProtViolation = 0x400,
    SdmmcErrorLockUnlockFailed = 0x800,
    SdmmcErrorComCrcFailed = 0x1000, // the card saw a bad CRC in the previous command
    SdmmcErrorIllegalCmd = 0x2000,
    SdmmcErrorCardEccFailed = 0x4000,
    SdmmcErrorCcErr = 0x8000,
    SdmmcErrorGeneralUnknownErr = 0x10000,
    SdmmcErrorStreamReadUnderrun = 0x20000,
    SdmmcErrorStreamWriteOverrun = 0x40000,
    SdmmcErrorCidCsdOverwrite = 0x80000,
    SdmmcErrorWpEraseSkip = 0x100000,
    SdmmcErrorCardEccDisabled = 0x200000,
    SdmmcErrorEraseReset = 0x400000,
    SdmmcErrorAkeSeqErr = 0x800000,
    SdmmcErrorInvalidVoltRange = 0x1000000,
    SdmmcErrorAddrOutOfRange = 0x2000000,
    SdmmcErrorRequestNotApplicable = 0x4000000,
    SdmmcErrorParam = 0x8000000,
    SdmmcErrorUnsupportedFeature = 0x10000000,
    SdmmcErrorBusy = 0x20000000,
    SdmmcErrorDma = 0x40000000,
    SdmmcErrorTimeout = 0x80000000, // a software time-out of the caller
} SdmmcError;

// ---- Bus ---------------------------------------------------------------------------------------

typedef enum {
    SdmmcBusWidth1 = 0,
    SdmmcBusWidth4 = 1,
    SdmmcBusWidth8 = 2,
} SdmmcBusWidth;

typedef struct {
    uint32_t clock_div; // card clock = kernel clock / (2 x clock_div); 0: the kernel clock
    SdmmcBusWidth bus_width;
    bool power_save;   // card clock stopped while the bus is idle
    bool flow_control; // card clock held while the FIFO is full or empty
    bool ddr;          // data on both clock edges; only with clock_div > 0
} SdmmcBusConfig;

// Programs the card clock and bus width. Only while no command or transfer is in progress.
void sdmmc_host_set_bus(SDMMC_Type* sdmmc, const SdmmcBusConfig* config);
// The card clock, in Hz, that `clock_div` gives from `kernel_hz`.
uint32_t sdmmc_host_card_clock_hz(uint32_t kernel_hz, uint32_t clock_div);
void sdmmc_host_power_on(SDMMC_Type* sdmmc);
void sdmmc_host_power_off(SDMMC_Type* sdmmc);

// ---- Status ------------------------------------------------------------------------------------

static inline uint32_t sdmmc_host_status(SDMMC_Type* sdmmc) {
    return sdmmc->STAR;
}
// Clears static STAR flags (SDMMC_STAR_* bits).
static inline void sdmmc_host_clear(SDMMC_Type* sdmmc, uint32_t flags) {
    sdmmc->ICR = flags;
}
static inline void sdmmc_host_irq_enable(SDMMC_Type* sdmmc, uint32_t flags) {
    sdmmc->MASKR |= flags;
}
static inline void sdmmc_host_irq_disable(SDMMC_Type* sdmmc, uint32_t flags) {
    sdmmc->MASKR &= ~flags;
}

// ---- Commands ----------------------------------------------------------------------------------

typedef enum {
    SdmmcResponseNone,       // CMD0
    SdmmcResponseShort,      // R1, R1b, R6, R7: CRC checked
    SdmmcResponseShortNoCrc, // R3: the OCR carries no valid CRC
    SdmmcResponseLong,       // R2: CID or CSD
} SdmmcResponse;

// Starts a command. `options`: SDMMC_CMDR_CMDTRANS for a command that starts the armed data
// transfer, SDMMC_CMDR_CMDSTOP for the stop command.
void sdmmc_host_send_command(
    SDMMC_Type* sdmmc, uint32_t index, uint32_t argument, SdmmcResponse response, uint32_t options);
// Response word n (0..3); a short response is word 0, a long one is words 0 (bits 127:96) to 3.
static inline uint32_t sdmmc_host_response(SDMMC_Type* sdmmc, uint32_t n) {
    return sdmmc->RESPR[n];
}

// Waits for the outcome of the last command and clears the command flags.
// A command without response: CMDSENT.
uint32_t sdmmc_host_wait_sent(SDMMC_Type* sdmmc);
// R1/R1b: CRC and command index checked, then the card status error bits mapped to SdmmcError
// codes (all of them). `status` (may be NULL) receives the card status when a response came.
uint32_t sdmmc_host_wait_r1(SDMMC_Type* sdmmc, uint32_t index, uint32_t* status);
// R2: the 128 bits, most significant word first.
uint32_t sdmmc_host_wait_r2(SDMMC_Type* sdmmc, uint32_t words[4]);
// R3: the OCR.
uint32_t sdmmc_host_wait_r3(SDMMC_Type* sdmmc, uint32_t* ocr);
// R6 (SD CMD3): the published relative address; its three status bits mapped as for R1.
uint32_t sdmmc_host_wait_r6(SDMMC_Type* sdmmc, uint32_t index, uint16_t* rca);
// R7 (SD CMD8): the card must echo the voltage and check pattern of `argument`.
uint32_t sdmmc_host_wait_r7(SDMMC_Type* sdmmc, uint32_t argument);

// Error codes of the error bits of an R1 card status.
uint32_t sdmmc_host_card_status_errors(uint32_t status);

// ---- Data path ---------------------------------------------------------------------------------

typedef struct {
    uint32_t timeout_clocks; // card clock periods the card may take to start or accept a block
    uint32_t length;         // bytes, a multiple of block_size, at most SDMMC_DLENR_MAX
    uint32_t block_size;     // bytes, a power of two from 1 to 16384
    bool to_host;            // card to memory
} SdmmcDataConfig;

// Arms the data path; the next command sent with SDMMC_CMDR_CMDTRANS starts it.
void sdmmc_host_arm_data(SDMMC_Type* sdmmc, const SdmmcDataConfig* config);
// Stops the data path (after the end of a transfer, or to abandon it).
void sdmmc_host_stop_data(SDMMC_Type* sdmmc);
// Lets the internal DMA move the armed transfer to or from `buffer` (word aligned).
void sdmmc_host_idma_start(SDMMC_Type* sdmmc, void* buffer);
void sdmmc_host_idma_stop(SDMMC_Type* sdmmc);
// One word of the receive FIFO: bytes in the order the card sent them, first in bits 7:0.
static inline uint32_t sdmmc_host_fifo_read(SDMMC_Type* sdmmc) {
    return sdmmc->FIFOR[0];
}

// ---- Card commands -----------------------------------------------------------------------------
// Each sends one command and checks its response as above; the result is an SdmmcError code.

// Status bits of an R1 response that a driver reads besides the errors.
#define SDMMC_CARD_STATUS_LOCKED KOVA_BIT(25)
#define SDMMC_CARD_STATUS_STATE(status) (((status) >> 9) & 0xFu)
#define SDMMC_CARD_STATUS_READY_FOR_DATA KOVA_BIT(8)
#define SDMMC_CARD_STATUS_SWITCH_ERROR KOVA_BIT(7) // eMMC
#define SDMMC_CARD_STATUS_APP_CMD KOVA_BIT(5)

// OCR bits
#define SDMMC_OCR_POWER_UP_DONE KOVA_BIT(31)
#define SDMMC_OCR_CCS KOVA_BIT(30) // SD: high capacity

uint32_t sdmmc_cmd_go_idle(SDMMC_Type* sdmmc);                                            // CMD0
uint32_t sdmmc_cmd_mmc_send_op_cond(SDMMC_Type* sdmmc, uint32_t argument, uint32_t* ocr); // CMD1
uint32_t sdmmc_cmd_all_send_cid(SDMMC_Type* sdmmc, uint32_t cid[4]);                      // CMD2
uint32_t sdmmc_cmd_sd_send_rca(SDMMC_Type* sdmmc, uint16_t* rca);      // CMD3, SD: card publishes
uint32_t sdmmc_cmd_mmc_set_rca(SDMMC_Type* sdmmc, uint16_t rca);       // CMD3, eMMC: host assigns
uint32_t sdmmc_cmd_mmc_switch(SDMMC_Type* sdmmc, uint32_t argument);   // CMD6, eMMC (R1b)
uint32_t sdmmc_cmd_sd_switch(SDMMC_Type* sdmmc, uint32_t argument);    // CMD6, SD (64-byte data)
uint32_t sdmmc_cmd_select(SDMMC_Type* sdmmc, uint32_t rca);            // CMD7 (R1b)
uint32_t sdmmc_cmd_send_if_cond(SDMMC_Type* sdmmc, uint32_t argument); // CMD8, SD (R7)
uint32_t sdmmc_cmd_mmc_send_ext_csd(SDMMC_Type* sdmmc);                // CMD8, eMMC (512-byte data)
uint32_t sdmmc_cmd_send_csd(SDMMC_Type* sdmmc, uint32_t rca, uint32_t csd[4]);     // CMD9
uint32_t sdmmc_cmd_stop_transmission(SDMMC_Type* sdmmc);                           // CMD12 (R1b)
uint32_t sdmmc_cmd_send_status(SDMMC_Type* sdmmc, uint32_t rca, uint32_t* status); // CMD13
uint32_t sdmmc_cmd_block_length(SDMMC_Type* sdmmc, uint32_t length);               // CMD16
// CMD17/CMD18 and CMD24/CMD25; `address` is a block or byte address, as the card counts.
uint32_t sdmmc_cmd_read_single_block(SDMMC_Type* sdmmc, uint32_t address);
uint32_t sdmmc_cmd_read_multi_block(SDMMC_Type* sdmmc, uint32_t address);
uint32_t sdmmc_cmd_write_single_block(SDMMC_Type* sdmmc, uint32_t address);
uint32_t sdmmc_cmd_write_multi_block(SDMMC_Type* sdmmc, uint32_t address);
uint32_t sdmmc_cmd_app(SDMMC_Type* sdmmc, uint32_t rca); // CMD55: the next one is an ACMD
uint32_t sdmmc_cmd_app_bus_width(SDMMC_Type* sdmmc, uint32_t width); // ACMD6: 0 1-bit, 2 4-bit
uint32_t sdmmc_cmd_app_sd_status(SDMMC_Type* sdmmc);                 // ACMD13 (64-byte data)
uint32_t sdmmc_cmd_app_send_op_cond(SDMMC_Type* sdmmc, uint32_t argument, uint32_t* ocr); // ACMD41
uint32_t sdmmc_cmd_app_send_scr(SDMMC_Type* sdmmc); // ACMD51 (8-byte data)

#ifdef __cplusplus
}
#endif
