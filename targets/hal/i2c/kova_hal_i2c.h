#pragma once
// I2C bus of the board (I2C1: charger).

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up). Clocks I2C1.
void kova_hal_i2c_init_early(void);
// Thread context (board bring-up on "Init"). Logs "Init OK" under "KovaHalI2c".
void kova_hal_i2c_init(void);

#ifdef __cplusplus
}
#endif
