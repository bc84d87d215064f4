#pragma once
// Internal flash of the microcontroller: geometry and page numbering, page erase, page
// programming (128-byte bursts, then 16-byte quad-words for the tail), locking, and the option-byte
// correction made at start-up.
//
// Addresses are the flash's own (0x08000000 upwards) in both builds; the contents are read
// through kova_hal_flash_get_memory. Erase and program mask interrupts (levels 5..15) for their
// whole duration, so nothing else runs meanwhile: call them from one thread only (the update
// worker), never from an interrupt handler. There are no error returns: every wait on the
// controller has a fixed time-out whose expiry stops the system with the named crash message, and
// every controller error or broken contract stops it with "kova_check failed".

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Thread context, board bring-up ("Init"). When the option bit enabling the pull-up on PA15 is
// set, clears it and reloads the option bytes, which restarts the device (start-up then runs
// again with the bit clear); otherwise does nothing. Crashes with "BSY timeout" or
// "BSY timeout: programming option bytes" when the controller stays busy.
void kova_hal_flash_init(void);

// Any context. The page size: 8192.
uint32_t kova_hal_flash_get_page_size(void);
// Any context. The flash base address: 0x08000000.
uint32_t kova_hal_flash_get_base(void);
// Any context. The end of the whole flash (no area is reserved): 0x08400000 on a 4096 KB part.
uint32_t kova_hal_flash_get_free_end_address(void);
// Any context. The page holding `address`, or -1 for an address outside the flash.
int16_t kova_hal_flash_get_page_number(uint32_t address);
// Any context. Where the `size` bytes of flash from `address` can be read as memory (the address
// itself on the device). A range outside the flash: "kova_check failed".
const uint8_t* kova_hal_flash_get_memory(uint32_t address, size_t size);

// Thread context, normally inside a critical section. The flash must be locked, and is unlocked
// after; otherwise "kova_check failed" (a wrong key sequence keeps it locked until reset).
void kova_hal_flash_unlock(void);
// Thread context. Locks the flash; "kova_check failed" when the lock does not read back set.
void kova_hal_flash_lock(void);
// Thread context, inside a critical section. The flash must be unlocked and the option bytes
// locked, and are unlocked after; otherwise "kova_check failed".
void kova_hal_flash_ob_unlock(void);

// Thread context, never from an interrupt handler; masks interrupts for the erase (about 1.5 ms).
// The flash must be locked on entry and is locked again on return. A page beyond the flash,
// or an operation, write-protection or sequence error: "kova_check failed". Time-outs:
// "BSY timeout: Erase pre-op" (1 s), "erase timeout" (3 s).
void kova_hal_flash_erase(uint8_t page);

// Thread context, never from an interrupt handler. Erases `page`, then programs `length` bytes
// (1 to 8192) of `data` from its start: 128-byte bursts, then quad-words with the last one
// padded with 0xFF. Masks interrupts for the erase and again for the programming. A page beyond
// the flash, NULL data, a length outside 1..8192 or a controller error: "kova_check failed".
// Time-outs (1 s each): "BSY timeout: Burst pre-op", "BSY/WDW timeout: Burst write",
// "BSY clear timeout: Burst write", and those of the erase and of the quad-word tail.
void kova_hal_flash_program_page(uint8_t page, const uint8_t* data, size_t length);

// Part of program page: programs bytes `bytes_done` .. `total_length` of `data`, which belong at
// `page_start_address` onwards, as quad-words padded with 0xFF. Call it with the flash unlocked,
// inside a critical section. Returns false, writing nothing, when the arguments do not describe a
// tail within one flash page (an address that is not a page start, `bytes_done` not a multiple of
// 16 or beyond `total_length`, `total_length` over 8192, NULL data); true once the tail is
// written. Time-outs (1 s each): "BSY timeout: QW pre-write", "WDW timeout: QW pre-write",
// "WDW timeout: QW write", "BSY clear timeout: QW write"; any error flag: "error: QW write".
bool kova_hal_flash_program_quad_word_remainder(
    uint32_t page_start_address, size_t bytes_done, const uint8_t* data, size_t total_length);

#ifdef __cplusplus
}
#endif
