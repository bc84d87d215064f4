// I2C bus. The bus handle, its lock and the transfers arrive with the charger driver.
#include <hal/i2c/kova_hal_i2c.h>

#include <kova/core/log.h>

#include "rcc.h"

#define TAG "KovaHalI2c"

void kova_hal_i2c_init_early(void) {
    RCC->APB1ENR1 |= RCC_APB1ENR1_I2C1EN;
}

void kova_hal_i2c_init(void) {
    KOVA_LOG_I(TAG, "Init OK");
}
