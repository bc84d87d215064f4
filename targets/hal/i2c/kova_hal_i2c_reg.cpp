// Whole transactions with start and stop, and the register access of byte-addressed devices,
// where a register read is a write of the register address followed by a separate read.
#include <hal/i2c/kova_hal_i2c.h>

#include <kova/core/check.h>

bool kova_hal_i2c_tx(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* data,
    size_t size,
    uint32_t timeout) {
    kova_check(timeout);
    return kova_hal_i2c_tx_ext(
        handle, address, false, data, size, KovaHalI2cBeginStart, KovaHalI2cEndStop, timeout);
}

bool kova_hal_i2c_trx(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* tx,
    size_t tx_size,
    uint8_t* rx,
    size_t rx_size,
    uint32_t timeout) {
    return kova_hal_i2c_tx(handle, address, tx, tx_size, timeout) && kova_hal_i2c_rx_ext(
                                                                         handle,
                                                                         address,
                                                                         false,
                                                                         rx,
                                                                         rx_size,
                                                                         KovaHalI2cBeginStart,
                                                                         KovaHalI2cEndStop,
                                                                         timeout);
}

bool kova_hal_i2c_read_mem(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t reg,
    uint8_t* data,
    size_t size,
    uint32_t timeout) {
    return kova_hal_i2c_trx(handle, address, &reg, 1, data, size, timeout);
}

bool kova_hal_i2c_read_reg_8(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t reg,
    uint8_t* value,
    uint32_t timeout) {
    return kova_hal_i2c_read_mem(handle, address, reg, value, 1, timeout);
}

bool kova_hal_i2c_write_reg_8(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t reg,
    uint8_t value,
    uint32_t timeout) {
    uint8_t frame[2] = {reg, value};
    return kova_hal_i2c_tx(handle, address, frame, sizeof(frame), timeout);
}

bool kova_hal_i2c_write_reg_16(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t reg,
    uint16_t value,
    uint32_t timeout) {
    uint8_t frame[3] = {reg, (uint8_t)(value >> 8), (uint8_t)value};
    return kova_hal_i2c_tx(handle, address, frame, sizeof(frame), timeout);
}
