// Register access of the charger: every transfer is one bus transaction bounded by 50 ms.
#include "bq25798.h"

#include <kova/core/check.h>

// Checks the pointers for every read in the driver. A `size` above 1 reads consecutive registers
// starting at `reg`: 5 bytes from 0x1B cover 0x1B to 0x1F.
bool bq25798_read_mem(const KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, uint8_t size) {
    kova_assert(handle && data);
    return kova_hal_i2c_read_mem(handle, BQ25798_ADDRESS, reg, data, size, BQ25798_TIMEOUT_MS);
}

// A null `value` is caught by the assertion in bq25798_read_mem.
bool bq25798_read_reg_8(const KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t* value) {
    return bq25798_read_mem(handle, reg, value, 1);
}

bool bq25798_write_reg_8(const KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    kova_assert(handle);
    return kova_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

// Joins the two bytes into the single number the bus layer takes: 0x01 and 0x4A become 0x014A.
bool bq25798_write_reg_16(
    const KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t high, uint8_t low) {
    kova_assert(handle);
    return kova_hal_i2c_write_reg_16(
        handle, BQ25798_ADDRESS, reg, (uint16_t)((high << 8) | low), BQ25798_TIMEOUT_MS);
}
