#pragma once
// The models' own view of the embedded flash and its controller (see rcc.h for the conventions).
// The model runs the non-secure side: the NS registers, the option bytes and their write
// protection.
#include <cstdint>

namespace sim::regs {

constexpr uint32_t FLASH_BASE = 0x08000000u;     // the memory, bank 1 then bank 2
constexpr uint32_t FLASHSIZE_BASE = 0x0BFA07A0u; // the size data: KB of flash
constexpr uint32_t FLASH_R_BASE = 0x40022000u;   // the controller
constexpr uint32_t FLASH_SPAN = 0x400u;
constexpr uint32_t FLASH_PAGE_SIZE = 8192u;
// Facts of the manual that are no register: the programming unit, and the keys of the unlock
// sequences (NSKEYR, then OPTKEYR).
constexpr uint32_t FLASH_QUAD_WORD_SIZE = 16u;
constexpr uint32_t FLASH_KEY1 = 0x45670123u;
constexpr uint32_t FLASH_KEY2 = 0xCDEF89ABu;
constexpr uint32_t FLASH_OPTKEY1 = 0x08192A3Bu;
constexpr uint32_t FLASH_OPTKEY2 = 0x4C5D6E7Fu;

constexpr uint32_t FLASH_ACR_OFFSET = 0x00u;
constexpr uint32_t FLASH_NSKEYR_OFFSET = 0x08u;
constexpr uint32_t FLASH_OPTKEYR_OFFSET = 0x10u;
constexpr uint32_t FLASH_NSSR_OFFSET = 0x20u;
constexpr uint32_t FLASH_NSCR_OFFSET = 0x28u;
constexpr uint32_t FLASH_OPTR_OFFSET = 0x40u;
constexpr uint32_t FLASH_WRP1AR_OFFSET = 0x58u;
constexpr uint32_t FLASH_WRP1BR_OFFSET = 0x5Cu;
constexpr uint32_t FLASH_WRP2AR_OFFSET = 0x68u;
constexpr uint32_t FLASH_WRP2BR_OFFSET = 0x6Cu;

constexpr uint32_t FLASH_ACR_LATENCY_Pos = 0u;
constexpr uint32_t FLASH_ACR_LATENCY_Msk = 0xFu << FLASH_ACR_LATENCY_Pos;

constexpr uint32_t FLASH_NSSR_EOP = 1u << 0;
constexpr uint32_t FLASH_NSSR_OPERR = 1u << 1;
constexpr uint32_t FLASH_NSSR_PROGERR = 1u << 3;
constexpr uint32_t FLASH_NSSR_WRPERR = 1u << 4;
constexpr uint32_t FLASH_NSSR_PGAERR = 1u << 5;
constexpr uint32_t FLASH_NSSR_SIZERR = 1u << 6;
constexpr uint32_t FLASH_NSSR_PGSERR = 1u << 7;
constexpr uint32_t FLASH_NSSR_OPTWERR = 1u << 13;
constexpr uint32_t FLASH_NSSR_BSY = 1u << 16;
constexpr uint32_t FLASH_NSSR_WDW = 1u << 17;

constexpr uint32_t FLASH_NSCR_PG = 1u << 0;
constexpr uint32_t FLASH_NSCR_PER = 1u << 1;
constexpr uint32_t FLASH_NSCR_MER1 = 1u << 2;
constexpr uint32_t FLASH_NSCR_PNB_Pos = 3u; // the page within the bank BKER selects
constexpr uint32_t FLASH_NSCR_PNB_Msk = 0xFFu << FLASH_NSCR_PNB_Pos;
constexpr uint32_t FLASH_NSCR_BKER = 1u << 11;
constexpr uint32_t FLASH_NSCR_BWR = 1u << 14;
constexpr uint32_t FLASH_NSCR_MER2 = 1u << 15;
constexpr uint32_t FLASH_NSCR_STRT = 1u << 16;
constexpr uint32_t FLASH_NSCR_OPTSTRT = 1u << 17;
constexpr uint32_t FLASH_NSCR_EOPIE = 1u << 24;
constexpr uint32_t FLASH_NSCR_ERRIE = 1u << 25;
constexpr uint32_t FLASH_NSCR_OBL_LAUNCH = 1u << 27;
constexpr uint32_t FLASH_NSCR_OPTLOCK = 1u << 30;
constexpr uint32_t FLASH_NSCR_LOCK = 1u << 31;

constexpr uint32_t FLASH_OPTR_RDP_Pos = 0u;
constexpr uint32_t FLASH_OPTR_RDP_Msk = 0xFFu << FLASH_OPTR_RDP_Pos;
constexpr uint32_t FLASH_OPTR_SWAP_BANK = 1u << 20;

// WRPxyR: pages PSTRT..PEND of the bank are protected when PSTRT <= PEND.
constexpr uint32_t FLASH_WRP1AR_WRP1A_PSTRT_Pos = 0u;
constexpr uint32_t FLASH_WRP1AR_WRP1A_PSTRT_Msk = 0xFFu << FLASH_WRP1AR_WRP1A_PSTRT_Pos;
constexpr uint32_t FLASH_WRP1AR_WRP1A_PEND_Pos = 16u;
constexpr uint32_t FLASH_WRP1AR_WRP1A_PEND_Msk = 0xFFu << FLASH_WRP1AR_WRP1A_PEND_Pos;

} // namespace sim::regs
