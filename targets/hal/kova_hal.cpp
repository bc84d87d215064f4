// The bring-up order of the board. Each step lives in the unit it initialises.
#include <hal/kova_hal.h>

#include <hal/audio/kova_hal_audio.h>
#include <hal/bus/kova_hal_bus.h>
#include <hal/clock/kova_hal_clock.h>
#include <hal/cortex/kova_hal_cortex.h>
#include <hal/dma/kova_hal_dma.h>
#include <hal/flash/kova_hal_flash.h>
#include <hal/i2c/kova_hal_i2c.h>
#include <hal/kova_hal_interrupt.h>
#include <hal/mpu/kova_hal_mpu.h>
#include <hal/nvm/kova_hal_nvm.h>
#include <hal/os/kova_hal_os.h>
#include <hal/random/kova_hal_random.h>
#include <hal/resources/kova_hal_resources.h>
#include <hal/rtc/kova_hal_rtc.h>
#include <hal/sdmmc/kova_hal_sdmmc.h>
#include <hal/serial/kova_hal_serial_control.h>
#include <hal/spi/kova_hal_spi_config.h>
#include <hal/usb/kova_hal_usb.h>

#include <stdint.h>

void kova_hal_init_early(void) {
    kova_hal_cortex_init_early();
    kova_hal_clock_init_early();
    kova_hal_bus_init_early();
    kova_hal_dma_init_early();
    kova_hal_resources_init_early();
    kova_hal_os_init();
    kova_hal_spi_config_init_early();
    kova_hal_i2c_init_early();
    kova_hal_rtc_init_early();
    kova_hal_nvm_init_early();
}

void kova_hal_init(void) {
    kova_hal_mpu_init();
    kova_hal_clock_init();
    kova_hal_nvm_init();
    kova_hal_sdmmc_init(true);
    kova_hal_random_init();
    kova_hal_serial_control_init();
    kova_hal_rtc_init();
    kova_hal_interrupt_init();
    kova_hal_flash_init();
    kova_hal_spi_config_init();
    kova_hal_i2c_init();
    kova_hal_usb_init();
    kova_hal_audio_init();
}

void kova_hal_deinit_early(void) {
    kova_hal_i2c_deinit_early();
}

// The built-in boot loader's vector table in system memory: stack pointer, then reset entry.
#define KOVA_HAL_BOOTLOADER_VECTORS 0x0BF90000u

void kova_hal_jump_to_bootloader(void) {
    typedef void (*KovaHalEntry)(void);
    const volatile uint32_t* vectors = (const volatile uint32_t*)KOVA_HAL_BOOTLOADER_VECTORS;
    KovaHalEntry entry = (KovaHalEntry)(uintptr_t)vectors[1];
    entry();
    for (;;) {
    }
}
