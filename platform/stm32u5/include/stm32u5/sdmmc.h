#pragma once
// SD/SDIO/eMMC host interface (SDMMC1) of the STM32U5, non-secure alias. Layout after the SDMMC
// register map of the reference manual: a command path state machine (CPSM) that sends one
// command and receives its response, a data path state machine (DPSM) that moves data blocks
// between the card and a FIFO, and an internal DMA (IDMA) that moves them between the FIFO and
// memory. Only the bits the board support uses are named.

#include "reg.h"

typedef struct {
    KovaReg32 POWER;    // 0x00 bus power
    KovaReg32 CLKCR;    // 0x04 card clock divider, bus width, flow control
    KovaReg32 ARGR;     // 0x08 command argument
    KovaReg32 CMDR;     // 0x0C command index and type; a write with CPSMEN sends it
    KovaReg32 RESPCMDR; // 0x10 command index of the last response received
    KovaReg32 RESPR[4]; // 0x14 response: RESPR[0] holds bits 127:96 of a long response
    KovaReg32 DTIMER;   // 0x24 data time-out in card clock periods
    KovaReg32 DLENR;    // 0x28 bytes to transfer
    KovaReg32 DCTRL;    // 0x2C data path control
    KovaReg32 DCNTR;    // 0x30 bytes still to transfer
    KovaReg32 STAR;     // 0x34 status: static flags stay until cleared through ICR
    KovaReg32 ICR;      // 0x38 static flag clear
    KovaReg32 MASKR;    // 0x3C interrupt enables, one per STAR flag
    KovaReg32 ACKTIMER; // 0x40 boot acknowledgement time-out
    uint32_t reserved0[3];
    KovaReg32 IDMACTRLR;  // 0x50 internal DMA control
    KovaReg32 IDMABSIZER; // 0x54 buffer size (linked-list mode)
    KovaReg32 IDMABASER;  // 0x58 buffer base address, word aligned
    uint32_t reserved1[2];
    KovaReg32 IDMALAR; // 0x64 linked-list item address
    KovaReg32 IDMABAR; // 0x68 linked-list memory base
    uint32_t reserved2[5];
    KovaReg32 FIFOR[16]; // 0x80 data FIFO window: any word of it reads or writes the FIFO
} SDMMC_Type;

#define SDMMC1_BASE 0x420C8000u
#define SDMMC1 ((SDMMC_Type*)SDMMC1_BASE)
#define SDMMC_REGISTER_SPAN 0x400u

// POWER: PWRCTRL 00 off, 10 power cycle, 11 on (card clock running).
#define SDMMC_POWER_PWRCTRL_MASK 0x3u
#define SDMMC_POWER_PWRCTRL_OFF 0x0u
#define SDMMC_POWER_PWRCTRL_CYCLE 0x2u
#define SDMMC_POWER_PWRCTRL_ON 0x3u

// CLKCR: card clock = kernel clock / (2 x CLKDIV); CLKDIV 0 passes the kernel clock through.
#define SDMMC_CLKCR_CLKDIV_MASK 0x3FFu
#define SDMMC_CLKCR_PWRSAV KOVA_BIT(12) // clock stopped while the bus is idle
#define SDMMC_CLKCR_WIDBUS_SHIFT 14u
#define SDMMC_CLKCR_WIDBUS_MASK (0x3u << SDMMC_CLKCR_WIDBUS_SHIFT)
#define SDMMC_CLKCR_WIDBUS_1 (0x0u << SDMMC_CLKCR_WIDBUS_SHIFT)
#define SDMMC_CLKCR_WIDBUS_4 (0x1u << SDMMC_CLKCR_WIDBUS_SHIFT)
#define SDMMC_CLKCR_WIDBUS_8 (0x2u << SDMMC_CLKCR_WIDBUS_SHIFT)
#define SDMMC_CLKCR_NEGEDGE KOVA_BIT(16)
#define SDMMC_CLKCR_HWFC_EN KOVA_BIT(17)  // card clock held while the FIFO cannot take more
#define SDMMC_CLKCR_DDR KOVA_BIT(18)      // data on both clock edges (CLKDIV > 0 only)
#define SDMMC_CLKCR_BUSSPEED KOVA_BIT(19) // 1.8 V UHS timing
#define SDMMC_CLKCR_SELCLKRX_SHIFT 20u

// CMDR
#define SDMMC_CMDR_CMDINDEX_MASK 0x3Fu
#define SDMMC_CMDR_CMDTRANS KOVA_BIT(6) // the command starts the armed data transfer
#define SDMMC_CMDR_CMDSTOP KOVA_BIT(7)  // the command stops a data transfer
#define SDMMC_CMDR_WAITRESP_SHIFT 8u
#define SDMMC_CMDR_WAITRESP_MASK (0x3u << SDMMC_CMDR_WAITRESP_SHIFT)
#define SDMMC_CMDR_WAITRESP_NONE (0x0u << SDMMC_CMDR_WAITRESP_SHIFT)
#define SDMMC_CMDR_WAITRESP_SHORT (0x1u << SDMMC_CMDR_WAITRESP_SHIFT)       // 48 bits, CRC checked
#define SDMMC_CMDR_WAITRESP_SHORT_NOCRC (0x2u << SDMMC_CMDR_WAITRESP_SHIFT) // 48 bits (R3)
#define SDMMC_CMDR_WAITRESP_LONG (0x3u << SDMMC_CMDR_WAITRESP_SHIFT)        // 136 bits (R2)
#define SDMMC_CMDR_WAITINT KOVA_BIT(10)
#define SDMMC_CMDR_WAITPEND KOVA_BIT(11)
#define SDMMC_CMDR_CPSMEN KOVA_BIT(12)

// DCTRL: block size is 2^DBLOCKSIZE bytes (0..14).
#define SDMMC_DCTRL_DTEN KOVA_BIT(0)  // start now (transfers not started by CMDTRANS)
#define SDMMC_DCTRL_DTDIR KOVA_BIT(1) // 1: card to host
#define SDMMC_DCTRL_DTMODE_SHIFT 2u
#define SDMMC_DCTRL_DTMODE_MASK (0x3u << SDMMC_DCTRL_DTMODE_SHIFT)
#define SDMMC_DCTRL_DTMODE_BLOCK (0x0u << SDMMC_DCTRL_DTMODE_SHIFT)
#define SDMMC_DCTRL_DBLOCKSIZE_SHIFT 4u
#define SDMMC_DCTRL_DBLOCKSIZE_MASK (0xFu << SDMMC_DCTRL_DBLOCKSIZE_SHIFT)
#define SDMMC_DCTRL_FIFORST KOVA_BIT(13)

#define SDMMC_DLENR_MAX 0x01FFFFFFu // DATALENGTH is 25 bits wide

// STAR flags; the same bit positions enable interrupts in MASKR and clear flags in ICR.
#define SDMMC_STAR_CCRCFAIL KOVA_BIT(0) // response received, CRC failed
#define SDMMC_STAR_DCRCFAIL KOVA_BIT(1) // data block received or sent, CRC failed
#define SDMMC_STAR_CTIMEOUT KOVA_BIT(2) // no response within 64 card clocks
#define SDMMC_STAR_DTIMEOUT KOVA_BIT(3) // data time-out
#define SDMMC_STAR_TXUNDERR KOVA_BIT(4)
#define SDMMC_STAR_RXOVERR KOVA_BIT(5)
#define SDMMC_STAR_CMDREND KOVA_BIT(6) // response received, CRC passed
#define SDMMC_STAR_CMDSENT KOVA_BIT(7) // command without response sent
#define SDMMC_STAR_DATAEND KOVA_BIT(8) // DCNTR reached 0
#define SDMMC_STAR_DHOLD KOVA_BIT(9)
#define SDMMC_STAR_DBCKEND KOVA_BIT(10)  // data block moved, CRC passed
#define SDMMC_STAR_DABORT KOVA_BIT(11)   // transfer aborted by CMD12
#define SDMMC_STAR_DPSMACT KOVA_BIT(12)  // dynamic: data path busy
#define SDMMC_STAR_CPSMACT KOVA_BIT(13)  // dynamic: command path busy
#define SDMMC_STAR_TXFIFOHE KOVA_BIT(14) // dynamic
#define SDMMC_STAR_RXFIFOHF KOVA_BIT(15) // dynamic: at least half the FIFO holds data
#define SDMMC_STAR_TXFIFOF KOVA_BIT(16)  // dynamic
#define SDMMC_STAR_RXFIFOF KOVA_BIT(17)  // dynamic
#define SDMMC_STAR_TXFIFOE KOVA_BIT(18)  // dynamic
#define SDMMC_STAR_RXFIFOE KOVA_BIT(19)  // dynamic: FIFO empty
#define SDMMC_STAR_BUSYD0 KOVA_BIT(20)   // dynamic: the card holds D0 low (busy)
#define SDMMC_STAR_BUSYD0END KOVA_BIT(21)
#define SDMMC_STAR_SDIOIT KOVA_BIT(22)
#define SDMMC_STAR_ACKFAIL KOVA_BIT(23)
#define SDMMC_STAR_ACKTIMEOUT KOVA_BIT(24)
#define SDMMC_STAR_VSWEND KOVA_BIT(25)
#define SDMMC_STAR_CKSTOP KOVA_BIT(26)
#define SDMMC_STAR_IDMATE KOVA_BIT(27) // internal DMA transfer error
#define SDMMC_STAR_IDMABTC KOVA_BIT(28)

// Every static flag (what ICR can clear).
#define SDMMC_STAR_STATIC_FLAGS 0x1FE00FFFu
// The flags of the command path and of the data path.
#define SDMMC_STAR_COMMAND_FLAGS                                                                   \
    (SDMMC_STAR_CCRCFAIL | SDMMC_STAR_CTIMEOUT | SDMMC_STAR_CMDREND | SDMMC_STAR_CMDSENT |         \
     SDMMC_STAR_BUSYD0END)
#define SDMMC_STAR_DATA_FLAGS                                                                      \
    (SDMMC_STAR_DCRCFAIL | SDMMC_STAR_DTIMEOUT | SDMMC_STAR_TXUNDERR | SDMMC_STAR_RXOVERR |        \
     SDMMC_STAR_DATAEND | SDMMC_STAR_DHOLD | SDMMC_STAR_DBCKEND | SDMMC_STAR_DABORT |              \
     SDMMC_STAR_IDMATE | SDMMC_STAR_IDMABTC)

#define SDMMC_FIFO_WORDS 16u

// IDMACTRLR
#define SDMMC_IDMACTRLR_IDMAEN KOVA_BIT(0)
#define SDMMC_IDMACTRLR_IDMABMODE KOVA_BIT(1) // linked-list mode

// Kernel clock of the SDMMC peripherals: fields of the RCC's CCIPR1 and CCIPR2. ICLK is the 48 MHz
// clock, taken from HSI48 after reset.
#define RCC_CCIPR1_ICLKSEL_SHIFT 26u
#define RCC_CCIPR1_ICLKSEL_MASK (0x3u << RCC_CCIPR1_ICLKSEL_SHIFT)
#define RCC_CCIPR1_ICLKSEL_HSI48 (0x0u << RCC_CCIPR1_ICLKSEL_SHIFT)
#define RCC_CCIPR2_SDMMCSEL KOVA_BIT(14) // 0: ICLK, 1: PLL1 P
#define SDMMC_ICLK_HZ 48000000u
