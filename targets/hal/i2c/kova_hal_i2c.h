#pragma once
// I2C bus of the board (I2C1: charger).
//
// A bus is shared by the handles of the devices on it; a user acquires its handle (taking the
// bus mutex and powering the controller), runs transactions, and releases it. Transactions poll
// the controller, so they block the calling thread for up to their timeout; they are for thread
// context only, with the handle acquired.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct I2C_Type I2C_Type; // the controller's registers (device headers)
typedef struct KovaHalI2cBus KovaHalI2cBus;
typedef struct KovaHalI2cBusHandle KovaHalI2cBusHandle;

typedef enum {
    KovaHalI2cBusEventInit = 0,       // once, at the early bring-up
    KovaHalI2cBusEventDeinit = 1,     // the bus goes away
    KovaHalI2cBusEventLock = 2,       // take the bus mutex
    KovaHalI2cBusEventUnlock = 3,     // give it back
    KovaHalI2cBusEventActivate = 4,   // power the controller (a handle became current)
    KovaHalI2cBusEventDeactivate = 5, // power it down (the current handle is released)
} KovaHalI2cBusEvent;

typedef void (*KovaHalI2cBusEventCallback)(KovaHalI2cBus* bus, KovaHalI2cBusEvent event);

struct KovaHalI2cBus {
    I2C_Type* i2c;
    const KovaHalI2cBusHandle* current_handle;
    KovaHalI2cBusEventCallback callback;
};

typedef enum {
    KovaHalI2cBusHandleEventActivate = 0,   // set up pins and controller for this device
    KovaHalI2cBusHandleEventDeactivate = 1, // undo it
} KovaHalI2cBusHandleEvent;

typedef void (*KovaHalI2cBusHandleEventCallback)(
    const KovaHalI2cBusHandle* handle, KovaHalI2cBusHandleEvent event);

struct KovaHalI2cBusHandle {
    KovaHalI2cBus* bus;
    KovaHalI2cBusHandleEventCallback callback;
};

// How a transaction begins: a start condition on a free bus, a repeated start on a bus this
// controller holds, or no condition at all (the previous transaction paused in reload).
typedef enum {
    KovaHalI2cBeginStart = 0,
    KovaHalI2cBeginRestart = 1,
    KovaHalI2cBeginResume = 2,
} KovaHalI2cBegin;

// How it ends: a stop condition, holding the bus for a repeated start, or holding it in reload
// for a transaction that resumes.
typedef enum {
    KovaHalI2cEndStop = 0,
    KovaHalI2cEndAwaitRestart = 1,
    KovaHalI2cEndPause = 2,
} KovaHalI2cEnd;

// I2C1 and the handle of the devices on it (the charger).
extern KovaHalI2cBus kova_hal_i2c_bus_1;
extern const KovaHalI2cBusHandle kova_hal_i2c_handle_1;

// Before the scheduler starts (early bring-up). Creates the bus mutex and selects the
// controller's kernel clock; the controller itself stays unpowered until a handle is acquired.
void kova_hal_i2c_init_early(void);
// Before the scheduler starts, or thread context, with no handle acquired (else "kova_check
// failed"). Frees the bus mutex.
void kova_hal_i2c_deinit_early(void);
// Thread context (board bring-up on "Init"). Logs "Init OK" under "KovaHalI2c".
void kova_hal_i2c_init(void);

// Thread context. Blocks until the bus is free, then makes `handle` its user and powers the
// controller. A bus that already has a user after the mutex was taken: "kova_check failed".
void kova_hal_i2c_acquire(const KovaHalI2cBusHandle* handle);
// Thread context, by the thread that acquired it. Powers the controller down and frees the bus.
// A handle that is not the bus's current one: "kova_check failed".
void kova_hal_i2c_release(const KovaHalI2cBusHandle* handle);

// Transactions. Thread context with `handle` acquired (else "kova_check failed"). `address` is
// the 8-bit form (7-bit address shifted left by one) or, with ten_bit, the 10-bit address.
// `timeout` in milliseconds bounds the whole transaction. Each returns true when every byte
// moved and the transaction ended as asked; false after a refused address or byte (NACK), a lost
// arbitration, a bus error, or the timeout (the controller is then reset so that it lets go of
// the bus).
bool kova_hal_i2c_tx_ext(
    const KovaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    const uint8_t* data,
    size_t size,
    KovaHalI2cBegin begin,
    KovaHalI2cEnd end,
    uint32_t timeout);
bool kova_hal_i2c_rx_ext(
    const KovaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* data,
    size_t size,
    KovaHalI2cBegin begin,
    KovaHalI2cEnd end,
    uint32_t timeout);

// A write with start and stop. A timeout of 0: "kova_check failed".
bool kova_hal_i2c_tx(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* data,
    size_t size,
    uint32_t timeout);
// A write, then a read, each with its own start and stop; false when either fails (the read is
// not tried after a failed write).
bool kova_hal_i2c_trx(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* tx,
    size_t tx_size,
    uint8_t* rx,
    size_t rx_size,
    uint32_t timeout);

// Register access of byte-addressed devices: the register address is written first.
bool kova_hal_i2c_read_reg_8(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t reg,
    uint8_t* value,
    uint32_t timeout);
bool kova_hal_i2c_read_mem(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t reg,
    uint8_t* data,
    size_t size,
    uint32_t timeout);
bool kova_hal_i2c_write_reg_8(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t reg,
    uint8_t value,
    uint32_t timeout);
// Writes `value` most significant byte first.
bool kova_hal_i2c_write_reg_16(
    const KovaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t reg,
    uint16_t value,
    uint32_t timeout);

#ifdef __cplusplus
}
#endif
