#pragma once
// What the parts of the card driver share: the one card's state, the transfer context the
// interrupt handler and the waiting thread share, and the steps of the bring-up.

#include <stdbool.h>
#include <stdint.h>

#include <hal/cortex/kova_hal_cortex_deadline.h>
#include <hal/sdmmc/kova_hal_sdmmc.h>
#include <kova/core/event_flag.h>

#include "sdmmc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SDMMC_TAG "KovaHalSDMMC"
#define SDMMC_BLOCK_SIZE 512u
#define SDMMC_POLL_LIMIT 65535u            // tries of the power-up and switch loops
#define SDMMC_STEP_TIMEOUT_US 5000000u     // waits of the bring-up: 5 s
#define SDMMC_DATA_TIMEOUT_CLOCKS 5000000u // data time-out of block transfers

// The decoded CSD. Sizes are the register's raw fields.
typedef struct {
    uint8_t csd_structure;
    uint8_t spec_version; // eMMC SPEC_VERS
    uint8_t taac;
    uint8_t nsac;
    uint8_t max_bus_clock; // TRAN_SPEED
    uint16_t command_classes;
    uint8_t read_block_length; // READ_BL_LEN: 2^n bytes
    bool partial_block_read;
    uint32_t device_size;           // C_SIZE
    uint8_t device_size_multiplier; // C_SIZE_MULT (standard capacity)
    uint8_t write_block_length;
    uint8_t write_speed_factor;
    bool permanent_write_protect;
    bool temporary_write_protect;
} CardCSDInfo;

// The decoded SD status (ACMD13).
typedef struct {
    uint8_t data_bus_width;
    bool secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
} CardStatus;

// The eMMC extended CSD, in the standard 512-byte layout; the bytes the driver uses are named.
typedef struct {
    uint8_t raw[512];
} CardExtendedCSDRegister;

#define EXT_CSD_BUS_WIDTH 183u
#define EXT_CSD_HS_TIMING 185u
#define EXT_CSD_POWER_CLASS 187u
#define EXT_CSD_REV 192u
#define EXT_CSD_DEVICE_TYPE 196u
#define EXT_CSD_PWR_CL_52_360 202u
#define EXT_CSD_PWR_CL_26_360 203u
#define EXT_CSD_SEC_COUNT 212u // four bytes, least significant first
#define EXT_CSD_PWR_CL_DDR_52_360 239u

#define EXT_CSD_DEVICE_TYPE_HS_52 0x02u
#define EXT_CSD_DEVICE_TYPE_DDR_52 0x04u // dual data rate at 52 MHz, 1.8 V or 3 V

typedef struct {
    CardCSDInfo csd;
    CardStatus status;
    KovaHalSdInfo info;
    uint32_t card_rca;
    bool card_alive;
    CardExtendedCSDRegister ext_csd;
    SdmmcBusConfig bus; // what the driver last programmed
} SdMmc;

typedef enum {
    SdMmcTransferNone = 0,
    SdMmcTransferReadSingle,
    SdMmcTransferReadMultiple,
    SdMmcTransferWriteSingle,
    SdMmcTransferWriteMultiple,
} SdMmcTransfer;

#define SDMMC_EVENT_COMPLETE 0x1u
#define SDMMC_EVENT_ERROR 0x2u

// Shared by the waiting thread and the interrupt handler, which only sets events and error bits.
typedef struct {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    volatile SdMmcTransfer state;
    volatile uint32_t error;       // KovaHalSdError bits
    KovaEventFlag* event;          // once the kernel runs
    volatile uint32_t event_flags; // before it runs
} SdMmcDmaContext;

extern SdMmc sdmmc_card;
extern SdMmcDmaContext sdmmc_dma;

// ---- Clocks (pure)
// ------------------------------------------------------------------------------- The kernel clock
// the driver selects: ICLK from HSI48.
#define SDMMC_KERNEL_CLOCK_HZ SDMMC_ICLK_HZ
// The identification clock, about 400 kHz.
uint32_t sdmmc_identification_clock_div(uint32_t kernel_hz);
// SD: the smallest divider that keeps the card within its speed (25 MHz normal, 50 MHz high).
uint32_t sdmmc_sd_clock_div(uint32_t kernel_hz, KovaHalSdSpeed speed);

typedef struct {
    bool high_speed; // HS_TIMING 1
    bool ddr;        // dual data rate (needs a divided clock)
    uint32_t clock_div;
} SdmmcMmcMode;
// eMMC: the timing a card offering `device_type` gets on a bus of `width`; without high speed
// the clock stays at `current_div`.
SdmmcMmcMode sdmmc_mmc_choose_mode(
    uint8_t device_type, SdmmcBusWidth width, uint32_t kernel_hz, uint32_t current_div);
// eMMC: the power class for the mode and width (the 3.3 V class fields of the extended CSD).
uint8_t
sdmmc_mmc_power_class(const CardExtendedCSDRegister* ext, SdmmcMmcMode mode, SdmmcBusWidth width);

// ---- Registers (pure)
// ---------------------------------------------------------------------------- Bits high..low of a
// 128-bit register as the response words hold it (bit 127 first).
uint32_t sdmmc_register_bits(const uint32_t words[4], unsigned high, unsigned low);
// Bits high..low of a register sent on the data lines, most significant byte first.
uint32_t sdmmc_data_bits(const uint8_t* data, unsigned total_bits, unsigned high, unsigned low);
// Decodes the CSD and returns the card's size in 512-byte blocks (at most 0xFFFFFFFF).
// A type outside KovaHalSdType: "Unknown SD/MMC type".
uint32_t sdmmc_decode_csd(
    const uint32_t csd[4],
    KovaHalSdType type,
    const CardExtendedCSDRegister* ext_csd,
    CardCSDInfo* out);
// Fills the identification fields of `info` from the CID.
void sdmmc_decode_cid(
    const uint32_t cid[4], KovaHalSdType type, uint8_t ext_csd_rev, KovaHalSdInfo* info);
void sdmmc_decode_sd_status(const uint8_t status[64], CardStatus* out);
KovaHalSdSpeed sdmmc_sd_speed(KovaHalSdType type, const CardStatus* status);

// ---- Bring-up steps
// ------------------------------------------------------------------------------ Bus 1 bit wide,
// flow control on, the identification clock, bus power on, 74 clocks.
void sdmmc_start_identification(void);
// CMD16 with 512; logs "SDMMC_CmdBlockLength failed with error 0x%08x".
uint32_t sdmmc_set_block_length(void);
// Polls CMD13 until the card is in the transfer state.
uint32_t sdmmc_wait_for_transfer_state(uint64_t timeout_us);
// Reads a register the card sends on the data lines, polling the FIFO: arms the data path for
// `size` bytes with a data time-out of `data_timeout_us`, lets `send` issue the command(s), then
// drains the FIFO.
uint32_t sdmmc_read_register(
    uint8_t* out,
    uint32_t size,
    uint64_t data_timeout_us,
    uint32_t (*send)(uint32_t argument),
    uint32_t argument);
uint32_t sdmmc_init_mmc(void);
uint32_t sdmmc_init_sdcard(void);

#ifdef __cplusplus
}
#endif
