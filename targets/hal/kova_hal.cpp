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

#include "core.h"
#include "cortex.h"
#include "sysmem.h"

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
    kova_hal_dma_deinit_early();
}

void kova_hal_jump_to_bootloader(void) {
    // Nothing of this firmware may run from here on: not the kernel's tick or switch, not a
    // handler whose vector the boot loader's table does not have.
    cortex_disable_irq();
    SysTick->CTRL = 0;
    SysTick->LOAD = 0;
    SysTick->VAL = 0;
    for (uint32_t i = 0; i < 16; i++) {
        NVIC->ICER[i] = 0xFFFFFFFFu;
        NVIC->ICPR[i] = 0xFFFFFFFFu;
    }
    SCB->ICSR = SCB_ICSR_PENDSVCLR | SCB_ICSR_PENDSTCLR;
    cortex_set_basepri(0);
    cortex_dsb();
    cortex_isb();
    // The boot loader starts as from reset: its own vectors, its own stack on the main stack
    // pointer (this thread runs on its process stack), at its reset entry.
    SCB->VTOR = SYSMEM_BASE;
    cortex_dsb();
    cortex_isb();
    cortex_start_program(SYSMEM_VECTORS->INITIAL_SP, SYSMEM_VECTORS->RESET);
}
