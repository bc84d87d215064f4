// The core clock the kernel's Cortex-M33 port programs SysTick from.
#include <hal/cortex/kova_hal_cortex.h>

#include <rtos_port_cm33.h>

uint32_t rtos_port_core_clock_hz(void) {
    return KOVA_HAL_CORTEX_CYCLES_PER_US * 1000000u;
}
