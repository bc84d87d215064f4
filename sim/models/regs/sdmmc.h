#pragma once
// The models' own view of SDMMC1 (see rcc.h for the conventions; the vendor shortens the manual's
// register names: CMD for CMDR, STA for STAR, IDMA for IDMACTRLR's fields). The interface's
// kernel clock and the RCC bits that give it are in rcc.h.
#include <cstdint>

namespace sim::regs {

constexpr uint32_t SDMMC1_BASE = 0x420C8000u;
constexpr uint32_t SDMMC_SPAN = 0x400u;
// Facts of the manual that are no register: the FIFO's words, the longest data transfer DLEN
// takes, the 48 MHz kernel clock from ICLK.
constexpr uint32_t SDMMC_FIFO_WORDS = 16u;
constexpr uint32_t SDMMC_DLEN_MAX = 0x1FFFFFFu;
constexpr uint32_t SDMMC_ICLK_HZ = 48000000u;

constexpr uint32_t SDMMC_POWER_OFFSET = 0x00u;
constexpr uint32_t SDMMC_CLKCR_OFFSET = 0x04u;
constexpr uint32_t SDMMC_ARG_OFFSET = 0x08u;
constexpr uint32_t SDMMC_CMD_OFFSET = 0x0Cu;
constexpr uint32_t SDMMC_RESPCMD_OFFSET = 0x10u;
constexpr uint32_t SDMMC_RESP1_OFFSET = 0x14u; // RESP2..4 follow
constexpr uint32_t SDMMC_DTIMER_OFFSET = 0x24u;
constexpr uint32_t SDMMC_DLEN_OFFSET = 0x28u;
constexpr uint32_t SDMMC_DCTRL_OFFSET = 0x2Cu;
constexpr uint32_t SDMMC_DCOUNT_OFFSET = 0x30u;
constexpr uint32_t SDMMC_STA_OFFSET = 0x34u;
constexpr uint32_t SDMMC_ICR_OFFSET = 0x38u;
constexpr uint32_t SDMMC_MASK_OFFSET = 0x3Cu;
constexpr uint32_t SDMMC_ACKTIME_OFFSET = 0x40u;
constexpr uint32_t SDMMC_IDMACTRL_OFFSET = 0x50u;
constexpr uint32_t SDMMC_IDMABSIZE_OFFSET = 0x54u;
constexpr uint32_t SDMMC_IDMABASER_OFFSET = 0x58u;
constexpr uint32_t SDMMC_IDMALAR_OFFSET = 0x64u;
constexpr uint32_t SDMMC_IDMABAR_OFFSET = 0x68u;
constexpr uint32_t SDMMC_FIFO_OFFSET = 0x80u;

// POWER PWRCTRL: 0 reset, 2 power-cycle, 3 on (the card is clocked).
constexpr uint32_t SDMMC_POWER_PWRCTRL_Pos = 0u;
constexpr uint32_t SDMMC_POWER_PWRCTRL_Msk = 0x3u << SDMMC_POWER_PWRCTRL_Pos;
constexpr uint32_t SDMMC_POWER_PWRCTRL_ON = 0x3u << SDMMC_POWER_PWRCTRL_Pos;

// CLKCR: the card clock is the kernel clock / (2 * CLKDIV), or undivided for 0.
constexpr uint32_t SDMMC_CLKCR_CLKDIV_Pos = 0u;
constexpr uint32_t SDMMC_CLKCR_CLKDIV_Msk = 0x3FFu << SDMMC_CLKCR_CLKDIV_Pos;
constexpr uint32_t SDMMC_CLKCR_WIDBUS_Pos = 14u;
constexpr uint32_t SDMMC_CLKCR_WIDBUS_Msk = 0x3u << SDMMC_CLKCR_WIDBUS_Pos;
constexpr uint32_t SDMMC_CLKCR_WIDBUS_4 = 0x1u << SDMMC_CLKCR_WIDBUS_Pos;
constexpr uint32_t SDMMC_CLKCR_WIDBUS_8 = 0x2u << SDMMC_CLKCR_WIDBUS_Pos;
constexpr uint32_t SDMMC_CLKCR_HWFC_EN = 1u << 17;
constexpr uint32_t SDMMC_CLKCR_DDR = 1u << 18;

constexpr uint32_t SDMMC_CMD_CMDINDEX_Pos = 0u;
constexpr uint32_t SDMMC_CMD_CMDINDEX_Msk = 0x3Fu << SDMMC_CMD_CMDINDEX_Pos;
constexpr uint32_t SDMMC_CMD_CMDTRANS = 1u << 6;
constexpr uint32_t SDMMC_CMD_CMDSTOP = 1u << 7;
// WAITRESP: 0 no response, 1 short, 2 short without CRC, 3 long.
constexpr uint32_t SDMMC_CMD_WAITRESP_Pos = 8u;
constexpr uint32_t SDMMC_CMD_WAITRESP_Msk = 0x3u << SDMMC_CMD_WAITRESP_Pos;
constexpr uint32_t SDMMC_CMD_WAITRESP_NONE = 0x0u << SDMMC_CMD_WAITRESP_Pos;
constexpr uint32_t SDMMC_CMD_WAITRESP_SHORT = 0x1u << SDMMC_CMD_WAITRESP_Pos;
constexpr uint32_t SDMMC_CMD_WAITRESP_LONG = 0x3u << SDMMC_CMD_WAITRESP_Pos;
constexpr uint32_t SDMMC_CMD_CPSMEN = 1u << 12;

constexpr uint32_t SDMMC_DCTRL_DTEN = 1u << 0;
constexpr uint32_t SDMMC_DCTRL_DTDIR = 1u << 1; // from the card
// DBLOCKSIZE: a block is 2^DBLOCKSIZE bytes.
constexpr uint32_t SDMMC_DCTRL_DBLOCKSIZE_Pos = 4u;
constexpr uint32_t SDMMC_DCTRL_DBLOCKSIZE_Msk = 0xFu << SDMMC_DCTRL_DBLOCKSIZE_Pos;
constexpr uint32_t SDMMC_DCTRL_FIFORST = 1u << 13;

constexpr uint32_t SDMMC_STA_CCRCFAIL = 1u << 0;
constexpr uint32_t SDMMC_STA_DCRCFAIL = 1u << 1;
constexpr uint32_t SDMMC_STA_CTIMEOUT = 1u << 2;
constexpr uint32_t SDMMC_STA_DTIMEOUT = 1u << 3;
constexpr uint32_t SDMMC_STA_TXUNDERR = 1u << 4;
constexpr uint32_t SDMMC_STA_RXOVERR = 1u << 5;
constexpr uint32_t SDMMC_STA_CMDREND = 1u << 6;
constexpr uint32_t SDMMC_STA_CMDSENT = 1u << 7;
constexpr uint32_t SDMMC_STA_DATAEND = 1u << 8;
constexpr uint32_t SDMMC_STA_DHOLD = 1u << 9;
constexpr uint32_t SDMMC_STA_DBCKEND = 1u << 10;
constexpr uint32_t SDMMC_STA_DABORT = 1u << 11;
constexpr uint32_t SDMMC_STA_DPSMACT = 1u << 12;
constexpr uint32_t SDMMC_STA_CPSMACT = 1u << 13;
constexpr uint32_t SDMMC_STA_RXFIFOHF = 1u << 15;
constexpr uint32_t SDMMC_STA_RXFIFOF = 1u << 17;
constexpr uint32_t SDMMC_STA_RXFIFOE = 1u << 19;
constexpr uint32_t SDMMC_STA_BUSYD0 = 1u << 20;
constexpr uint32_t SDMMC_STA_BUSYD0END = 1u << 21;
constexpr uint32_t SDMMC_STA_SDIOIT = 1u << 22;
constexpr uint32_t SDMMC_STA_ACKFAIL = 1u << 23;
constexpr uint32_t SDMMC_STA_ACKTIMEOUT = 1u << 24;
constexpr uint32_t SDMMC_STA_VSWEND = 1u << 25;
constexpr uint32_t SDMMC_STA_CKSTOP = 1u << 26;
constexpr uint32_t SDMMC_STA_IDMATE = 1u << 27;
constexpr uint32_t SDMMC_STA_IDMABTC = 1u << 28;
// The flags that stay until ICR clears them (the rest follow the state machines and FIFO).
constexpr uint32_t SDMMC_STA_STATIC_FLAGS =
    SDMMC_STA_CCRCFAIL | SDMMC_STA_DCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_DTIMEOUT |
    SDMMC_STA_TXUNDERR | SDMMC_STA_RXOVERR | SDMMC_STA_CMDREND | SDMMC_STA_CMDSENT |
    SDMMC_STA_DATAEND | SDMMC_STA_DHOLD | SDMMC_STA_DBCKEND | SDMMC_STA_DABORT |
    SDMMC_STA_BUSYD0END | SDMMC_STA_SDIOIT | SDMMC_STA_ACKFAIL | SDMMC_STA_ACKTIMEOUT |
    SDMMC_STA_VSWEND | SDMMC_STA_CKSTOP | SDMMC_STA_IDMATE | SDMMC_STA_IDMABTC;

constexpr uint32_t SDMMC_IDMA_IDMAEN = 1u << 0;

} // namespace sim::regs
