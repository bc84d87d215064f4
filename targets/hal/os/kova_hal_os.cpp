// OS layer: the tick interrupt reaches the kernel only once the scheduler exists.
#include <hal/os/kova_hal_os.h>

#include <kova/core/kernel.h>
#include <kova/core/log.h>

#include <rtos.h>

#define TAG "KovaHalOs"

void kova_hal_os_init(void) {
    KOVA_LOG_I(TAG, "Init OK");
}

void SysTick_Handler(void) {
    if (kova_kernel_is_started())
        rtos_tick_handler();
}
