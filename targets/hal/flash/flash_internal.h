#pragma once
// What the files of the flash driver share: the decoded geometry and the timed waits on the
// controller's status.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The flash size in KB; the factory values 0xFFFF and 0 stand for 4096.
uint32_t flash_size_kb(void);
// Each of the two banks holds half the pages.
uint32_t flash_pages_per_bank(void);
uint32_t flash_total_pages(void);

typedef bool (*FlashStatusCondition)(uint32_t status);
// Status conditions the driver waits for.
bool flash_status_idle(uint32_t status);            // BSY clear
bool flash_status_drained(uint32_t status);         // WDW clear
bool flash_status_busy_or_drained(uint32_t status); // the buffer went to programming

// Polls the status register until `done` holds; after `timeout_us` microseconds of the cycle
// counter, crashes with `message`. A time-out too long for the 32-bit counter: "kova_check failed".
void flash_wait(FlashStatusCondition done, uint32_t timeout_us, const char* message);

#ifdef __cplusplus
}
#endif
