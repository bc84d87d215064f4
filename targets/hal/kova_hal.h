#pragma once
// Board bring-up, in two stages around the start of the kernel.

#ifdef __cplusplus
extern "C" {
#endif

// From main(), before the scheduler starts; no log handler exists yet. In order: cortex, clock,
// bus, DMA, pin resources, OS layer, SPI bus configurations, I2C, RTC, persistent record.
void kova_hal_init_early(void);
// From the "Init" thread. In order: memory protection, clock, persistent record, SD/MMC,
// random-number generator, serial control, RTC, interrupts, internal flash, SPI bus
// configurations, I2C, USB, audio interface.
void kova_hal_init(void);
// Thread context, before leaving this firmware for another program (a boot loader): undoes the
// early bring-up's bus set-up and stops every DMA channel, so that the next program finds the
// peripherals at rest and no transfer writes into its memory.
void kova_hal_deinit_early(void);
// Thread context, after kova_hal_deinit_early. Enters the microcontroller's built-in DFU boot
// loader through its vector table in system memory with interrupts masked, every interrupt line
// disabled and cleared, SysTick off, VTOR on the boot loader's table and its stack pointer in
// MSP; does not return.
[[noreturn]] void kova_hal_jump_to_bootloader(void);

#ifdef __cplusplus
}
#endif
