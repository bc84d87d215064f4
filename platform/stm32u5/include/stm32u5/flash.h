#pragma once
// Embedded flash controller (FLASH) of the STM32U5, non-secure alias, and the flash memory it
// drives: two banks of 8 KB pages at 0x08000000, programmed a quad-word (16 bytes) or a burst of
// eight quad-words (128 bytes) at a time, erased a page at a time.

#include "reg.h"

typedef struct {
    KovaReg32 ACR; // 0x00 access control: wait states, prefetch, power-down
    uint32_t reserved0;
    KovaReg32 NSKEYR;  // 0x08 non-secure key: unlocks NSCR
    KovaReg32 SECKEYR; // 0x0C secure key
    KovaReg32 OPTKEYR; // 0x10 option key: unlocks the option bytes
    uint32_t reserved1;
    KovaReg32 PDKEY1R; // 0x18 bank 1 power-down key
    KovaReg32 PDKEY2R; // 0x1C bank 2 power-down key
    KovaReg32 NSSR;    // 0x20 non-secure status
    KovaReg32 SECSR;   // 0x24 secure status
    KovaReg32 NSCR;    // 0x28 non-secure control
    KovaReg32 SECCR;   // 0x2C secure control
    KovaReg32 ECCR;    // 0x30 ECC correction
    KovaReg32 OPSR;    // 0x34 operation status (what an interrupted operation was doing)
    uint32_t reserved2[2];
    KovaReg32 OPTR;         // 0x40 option register (user option bytes)
    KovaReg32 NSBOOTADD0R;  // 0x44 non-secure boot address 0
    KovaReg32 NSBOOTADD1R;  // 0x48 non-secure boot address 1
    KovaReg32 SECBOOTADD0R; // 0x4C secure boot address 0
    KovaReg32 SECWM1R1;     // 0x50 bank 1 secure watermark
    KovaReg32 SECWM1R2;     // 0x54 bank 1 secure watermark, hide protection
    KovaReg32 WRP1AR;       // 0x58 bank 1 write protection area A
    KovaReg32 WRP1BR;       // 0x5C bank 1 write protection area B
    KovaReg32 SECWM2R1;     // 0x60 bank 2 secure watermark
    KovaReg32 SECWM2R2;     // 0x64 bank 2 secure watermark, hide protection
    KovaReg32 WRP2AR;       // 0x68 bank 2 write protection area A
    KovaReg32 WRP2BR;       // 0x6C bank 2 write protection area B
    KovaReg32 OEM1KEYR1;    // 0x70 OEM1 key, low word
    KovaReg32 OEM1KEYR2;    // 0x74 OEM1 key, high word
    KovaReg32 OEM2KEYR1;    // 0x78 OEM2 key, low word
    KovaReg32 OEM2KEYR2;    // 0x7C OEM2 key, high word
    KovaReg32 SECBB1R[8];   // 0x80 bank 1 secure block-based pages, one bit per page
    KovaReg32 SECBB2R[8];   // 0xA0 bank 2 secure block-based pages
    KovaReg32 SECHDPCR;     // 0xC0 secure hide protection control
    KovaReg32 PRIVCFGR;     // 0xC4 privilege configuration
    uint32_t reserved3[2];
    KovaReg32 PRIVBB1R[8]; // 0xD0 bank 1 privileged block-based pages
    KovaReg32 PRIVBB2R[8]; // 0xF0 bank 2 privileged block-based pages
} FLASH_Type;

#define FLASH_R_BASE 0x40022000u
#define FLASH ((FLASH_Type*)FLASH_R_BASE)

// FLASH->ACR
#define FLASH_ACR_LATENCY_SHIFT 0u
#define FLASH_ACR_LATENCY_MASK (0xFu << FLASH_ACR_LATENCY_SHIFT)
#define FLASH_ACR_PRFTEN KOVA_BIT(8)
#define FLASH_ACR_LPM KOVA_BIT(11)
#define FLASH_ACR_PDREQ1 KOVA_BIT(12)
#define FLASH_ACR_PDREQ2 KOVA_BIT(13)
#define FLASH_ACR_SLEEP_PD KOVA_BIT(14)

// FLASH->NSKEYR: written in this order while NSCR is locked, unlocks it. A wrong value locks
// NSCR until the next reset.
#define FLASH_KEY1 0x45670123u
#define FLASH_KEY2 0xCDEF89ABu
// FLASH->OPTKEYR: the same for the option lock, with NSCR already unlocked.
#define FLASH_OPTKEY1 0x08192A3Bu
#define FLASH_OPTKEY2 0x4C5D6E7Fu

// FLASH->NSSR. The error flags and EOP are cleared by writing 1; BSY and WDW are read-only.
#define FLASH_NSSR_EOP KOVA_BIT(0)      // end of operation (only with EOPIE)
#define FLASH_NSSR_OPERR KOVA_BIT(1)    // operation error
#define FLASH_NSSR_PROGERR KOVA_BIT(3)  // programming a quad-word that is not erased
#define FLASH_NSSR_WRPERR KOVA_BIT(4)   // target is write-protected
#define FLASH_NSSR_PGAERR KOVA_BIT(5)   // data not aligned to, or not within, one quad-word/burst
#define FLASH_NSSR_SIZERR KOVA_BIT(6)   // byte or half-word write while programming
#define FLASH_NSSR_PGSERR KOVA_BIT(7)   // programming sequence error
#define FLASH_NSSR_OPTWERR KOVA_BIT(13) // option bytes write error
#define FLASH_NSSR_BSY KOVA_BIT(16)     // an operation is in progress
#define FLASH_NSSR_WDW KOVA_BIT(17)     // the write buffer holds data not yet programmed
#define FLASH_NSSR_OEM1LOCK KOVA_BIT(18)
#define FLASH_NSSR_OEM2LOCK KOVA_BIT(19)
#define FLASH_NSSR_PD1 KOVA_BIT(20)
#define FLASH_NSSR_PD2 KOVA_BIT(21)
#define FLASH_NSSR_ERRORS                                                                          \
    (FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGAERR |               \
     FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR | FLASH_NSSR_OPTWERR)

// FLASH->NSCR. Ignored while LOCK is set, except for setting LOCK.
#define FLASH_NSCR_PG KOVA_BIT(0)   // programming
#define FLASH_NSCR_PER KOVA_BIT(1)  // page erase
#define FLASH_NSCR_MER1 KOVA_BIT(2) // bank 1 mass erase
#define FLASH_NSCR_PNB_SHIFT 3u     // page number within the bank selected by BKER
#define FLASH_NSCR_PNB_MASK (0xFFu << FLASH_NSCR_PNB_SHIFT)
#define FLASH_NSCR_BKER KOVA_BIT(11)    // page erase in bank 2 (clear: bank 1)
#define FLASH_NSCR_BWR KOVA_BIT(14)     // burst programming (eight quad-words)
#define FLASH_NSCR_MER2 KOVA_BIT(15)    // bank 2 mass erase
#define FLASH_NSCR_STRT KOVA_BIT(16)    // starts an erase
#define FLASH_NSCR_OPTSTRT KOVA_BIT(17) // starts the option bytes modification
#define FLASH_NSCR_EOPIE KOVA_BIT(24)
#define FLASH_NSCR_ERRIE KOVA_BIT(25)
#define FLASH_NSCR_OBL_LAUNCH KOVA_BIT(27) // reloads the option bytes: resets the device
#define FLASH_NSCR_OPTLOCK KOVA_BIT(30)
#define FLASH_NSCR_LOCK KOVA_BIT(31)

// FLASH->OPTR
#define FLASH_OPTR_RDP_SHIFT 0u
#define FLASH_OPTR_RDP_MASK (0xFFu << FLASH_OPTR_RDP_SHIFT)
#define FLASH_OPTR_BOR_LEV_SHIFT 8u
#define FLASH_OPTR_BOR_LEV_MASK (0x7u << FLASH_OPTR_BOR_LEV_SHIFT)
#define FLASH_OPTR_NRST_STOP KOVA_BIT(12)
#define FLASH_OPTR_NRST_STDBY KOVA_BIT(13)
#define FLASH_OPTR_NRST_SHDW KOVA_BIT(14)
#define FLASH_OPTR_SRAM1345_RST KOVA_BIT(15)
#define FLASH_OPTR_IWDG_SW KOVA_BIT(16)
#define FLASH_OPTR_IWDG_STOP KOVA_BIT(17)
#define FLASH_OPTR_IWDG_STDBY KOVA_BIT(18)
#define FLASH_OPTR_WWDG_SW KOVA_BIT(19)
#define FLASH_OPTR_SWAP_BANK KOVA_BIT(20) // bank 2 answers at the flash base, bank 1 after it
#define FLASH_OPTR_DUALBANK KOVA_BIT(21)  // dual bank on the 1 MB and 512 KB parts
#define FLASH_OPTR_BKPRAM_ECC KOVA_BIT(22)
#define FLASH_OPTR_SRAM3_ECC KOVA_BIT(23)
#define FLASH_OPTR_SRAM2_ECC KOVA_BIT(24)
#define FLASH_OPTR_SRAM2_RST KOVA_BIT(25)
#define FLASH_OPTR_NSWBOOT0 KOVA_BIT(26)
#define FLASH_OPTR_NBOOT0 KOVA_BIT(27)
#define FLASH_OPTR_PA15_PUPEN KOVA_BIT(28) // internal pull-up on PA15 (JTDI) enabled
#define FLASH_OPTR_IO_VDD_HSLV KOVA_BIT(29)
#define FLASH_OPTR_IO_VDDIO2_HSLV KOVA_BIT(30)
#define FLASH_OPTR_TZEN KOVA_BIT(31)

// FLASH->WRPxyR: pages PSTRT..PEND of the bank are write-protected when PSTRT <= PEND.
#define FLASH_WRPR_PSTRT_SHIFT 0u
#define FLASH_WRPR_PSTRT_MASK (0xFFu << FLASH_WRPR_PSTRT_SHIFT)
#define FLASH_WRPR_PEND_SHIFT 16u
#define FLASH_WRPR_PEND_MASK (0xFFu << FLASH_WRPR_PEND_SHIFT)
#define FLASH_WRPR_UNLOCK KOVA_BIT(31)

// The flash memory, non-secure alias. Bank 1 comes first, bank 2 after it (half the flash size
// further), swapped when SWAP_BANK is in effect.
#define FLASH_MAIN_BASE 0x08000000u
#define FLASH_MAIN_SIZE_MAX (4096u * 1024u)
#define FLASH_PAGE_SIZE 8192u
#define FLASH_QUAD_WORD_SIZE 16u
#define FLASH_BURST_SIZE (8u * FLASH_QUAD_WORD_SIZE)

// Flash size data register, in the device signature area of system memory: bits 15:0 hold the
// flash size in KB as written at the factory.
typedef struct {
    KovaReg32 FLASHSIZE;
} FLASHSIZE_Type;

#define FLASHSIZE_BASE 0x0BFA07A0u
#define FLASH_SIZE_DATA ((FLASHSIZE_Type*)FLASHSIZE_BASE)
#define FLASHSIZE_KB_MASK 0xFFFFu

// Where the flash contents can be read as memory, and how the programming stores reach it.
#include "flash_memory_port.h"
