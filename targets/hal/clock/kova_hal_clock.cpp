// Clock tree. SystemInit leaves the processor on the multi-speed internal oscillator with every
// PLL off; raising the system clock to 160 MHz (voltage range 1 with the booster, flash wait
// states, PLL1 from MSIS) is done with the device image, where it can be run on the part.
#include <hal/clock/kova_hal_clock.h>

#include <kova/core/log.h>

#define TAG "KovaHalClock"

void kova_hal_clock_init_early(void) {}

void kova_hal_clock_init(void) {
    KOVA_LOG_I(TAG, "Init OK");
}
