// Core set-up: cycle counter, flash prefetch, instruction cache.
#include <hal/cortex/kova_hal_cortex.h>

#include "core.h"
#include "flash.h"
#include "icache.h"

void kova_hal_cortex_init_early(void) {
    // The cycle counter runs only while trace is enabled in the debug block.
    DCB->DEMCR |= DCB_DEMCR_TRCENA;
    DWT->CYCCNT = 0;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA;

    FLASH->ACR |= FLASH_ACR_PRFTEN;

    // Direct mapping gives the lowest power for the same hit rate on this code; the cache
    // finishes its reset invalidation before it starts to serve, so no wait is needed here.
    ICACHE->CR &= ~ICACHE_CR_WAYSEL;
    ICACHE->CR |= ICACHE_CR_EN;
}
