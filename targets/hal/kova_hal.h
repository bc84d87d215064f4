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

#ifdef __cplusplus
}
#endif
