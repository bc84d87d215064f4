#pragma once
// The card on SDMMC1: an eMMC or, when none answers, an SD card. The driver identifies and
// configures it (4-bit bus, the fastest clock the card's speed allows) and moves whole 512-byte
// blocks between memory and the card with the peripheral's internal DMA, waiting for the end of
// each transfer on an event flag set by the SDMMC1 interrupt handler.
//
// Calling rules: one thread at a time (the storage service is the only user once the system
// runs); never from an interrupt handler. Log lines go to the tag "KovaHalSDMMC".

#include <stdbool.h>
#include <stdint.h>

#include <sdmmc_host.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalSdVersion1 = 0,
    KovaHalSdVersion2 = 1,
} KovaHalSdVersion;

typedef enum {
    KovaHalSdTypeSC = 0,              // SD standard capacity: byte addresses
    KovaHalSdTypeHCXC = 1,            // SDHC/SDXC: block addresses
    KovaHalSdTypeMMCLowCapacity = 2,  // eMMC up to 2 GB: byte addresses
    KovaHalSdTypeMMCHighCapacity = 3, // eMMC above 2 GB: sector addresses
} KovaHalSdType;

typedef enum {
    KovaHalSdSpeedNormal = 0,
    KovaHalSdSpeedHigh = 1,
    KovaHalSdSpeedUltraHigh = 2,
} KovaHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size; // always 512
    KovaHalSdVersion version;
    KovaHalSdType type;
    KovaHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} KovaHalSdInfo;

// Outcomes of the driver's internal steps (bit flags). The command layer reports the same codes,
// and two of its own: a command CRC failure (0x1) and a command time-out (0x4).
typedef enum {
    KovaHalSdErrorNone = SdmmcErrorNone,
    KovaHalSdErrorDataCrcFail = SdmmcErrorDataCrcFail,
    KovaHalSdErrorDataTimeout = SdmmcErrorDataTimeout,
    KovaHalSdErrorTxUnderrun = SdmmcErrorTxUnderrun,
    KovaHalSdErrorRxOverrun = SdmmcErrorRxOverrun,
    KovaHalSdErrorAddrMisaligned = SdmmcErrorAddrMisaligned,
    KovaHalSdErrorBlockLenErr = SdmmcErrorBlockLenErr,
    KovaHalSdErrorEraseSeqErr = SdmmcErrorEraseSeqErr,
    KovaHalSdErrorBadEraseParam = SdmmcErrorBadEraseParam,
    KovaHalSdErrorWriteProtViolation = SdmmcErrorWriteProtViolation,
    KovaHalSdErrorLockUnlockFailed = SdmmcErrorLockUnlockFailed,
    KovaHalSdErrorComCrcFailed = SdmmcErrorComCrcFailed,
    KovaHalSdErrorIllegalCmd = SdmmcErrorIllegalCmd,
    KovaHalSdErrorCardEccFailed = SdmmcErrorCardEccFailed,
    KovaHalSdErrorCcErr = SdmmcErrorCcErr,
    KovaHalSdErrorGeneralUnknownErr = SdmmcErrorGeneralUnknownErr,
    KovaHalSdErrorStreamReadUnderrun = SdmmcErrorStreamReadUnderrun,
    KovaHalSdErrorStreamWriteOverrun = SdmmcErrorStreamWriteOverrun,
    KovaHalSdErrorCidCsdOverwrite = SdmmcErrorCidCsdOverwrite,
    KovaHalSdErrorWpEraseSkip = SdmmcErrorWpEraseSkip,
    KovaHalSdErrorCardEccDisabled = SdmmcErrorCardEccDisabled,
    KovaHalSdErrorEraseReset = SdmmcErrorEraseReset,
    KovaHalSdErrorAkeSeqErr = SdmmcErrorAkeSeqErr,
    KovaHalSdErrorInvalidVoltRange = SdmmcErrorInvalidVoltRange,
    KovaHalSdErrorAddrOutOfRange = SdmmcErrorAddrOutOfRange,
    KovaHalSdErrorRequestNotApplicable = SdmmcErrorRequestNotApplicable,
    KovaHalSdErrorParam = SdmmcErrorParam,
    KovaHalSdErrorUnsupportedFeature = SdmmcErrorUnsupportedFeature,
    KovaHalSdErrorBusy = SdmmcErrorBusy,
    KovaHalSdErrorDma = SdmmcErrorDma,
    KovaHalSdErrorTimeout = SdmmcErrorTimeout,
} KovaHalSdError;

// The card's CURRENT_STATE in a status response.
typedef enum {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
} SdCardState;

// Thread context or before the scheduler starts (board bring-up). Creates the completion event
// flag when `have_rtos` (otherwise transfers poll for their end), marks the card not alive and
// logs "Init OK". Calling it again keeps the event flag. Cards are brought up later, by the
// storage service.
void kova_hal_sdmmc_init(bool have_rtos);

// Thread context; blocks for the card's power-up (135 ms) and identification. Brings up an eMMC
// or else an SD card; true when the card is alive and ready for block transfers.
bool kova_hal_sdmmc_init_card(void);

// Any context. Whether the card came up and no transfer has failed since.
bool kova_hal_sd_alive(void);

// Any context. Copies the card information (always true); a NULL destination: "kova_check failed".
bool kova_hal_sdmmc_get_card_info(KovaHalSdInfo* info);

// Thread context; blocks up to about `timeout_ms` per transfer. Moves `count` 512-byte blocks
// from block `block` on; any buffer alignment (buffers that are not word aligned go one block at
// a time through a bounce buffer). A count of 0 succeeds at once. False when the blocks lie
// beyond the card ("Address out of range", the card untouched) or a transfer failed; a failure
// marks the card not alive until the next kova_hal_sdmmc_init_card.
bool kova_hal_sdmmc_read_blocks(void* buffer, uint32_t block, uint32_t count, uint32_t timeout_ms);
bool kova_hal_sdmmc_write_blocks(
    const void* buffer, uint32_t block, uint32_t count, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
