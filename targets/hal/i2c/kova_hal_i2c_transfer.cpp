// Transactions on the I2C controller, polled, in chunks of at most 255 bytes, all bounded by one
// deadline on the cycle counter.
#include <hal/cortex/kova_hal_cortex_deadline.h>
#include <hal/i2c/kova_hal_i2c.h>

#include <kova/core/check.h>

#include "i2c.h"

// What ends a wait early: the controller gave up the transfer (a stop after a NACK), lost the bus
// to another controller, or saw a misplaced start or stop.
#define KOVA_HAL_I2C_ISR_ABORT (I2C_ISR_STOPF | I2C_ISR_ARLO | I2C_ISR_BERR)
#define KOVA_HAL_I2C_ICR_ALL                                                                       \
    (I2C_ICR_STOPCF | I2C_ICR_NACKCF | I2C_ICR_ARLOCF | I2C_ICR_BERRCF | I2C_ICR_OVRCF)

typedef struct {
    I2C_Type* i2c;
    KovaHalCortexDeadline deadline;
    uint32_t address_bits; // SADD, ADD10, RD_WRN of CR2
} KovaHalI2cTransfer;

// The status once any of `flags` is up; 0 when the deadline passed first.
static uint32_t kova_hal_i2c_wait(KovaHalI2cTransfer* transfer, uint32_t flags) {
    for (;;) {
        uint32_t isr = transfer->i2c->ISR;
        if (isr & flags)
            return isr;
        if (kova_hal_cortex_deadline_expired(&transfer->deadline))
            return 0;
    }
}

static uint32_t kova_hal_i2c_address_bits(uint16_t address, bool ten_bit, bool read) {
    uint32_t bits = ten_bit ? ((uint32_t)address & I2C_CR2_SADD_MASK) | I2C_CR2_ADD10
                            : (uint32_t)address & 0xFEu;
    return read ? bits | I2C_CR2_RD_WRN : bits;
}

// Programs the next chunk of `size` bytes; `last` says it is the transaction's final chunk.
static void kova_hal_i2c_program(
    KovaHalI2cTransfer* transfer,
    size_t size,
    bool start,
    bool header_only,
    bool last,
    KovaHalI2cEnd end) {
    uint32_t cr2 = transfer->address_bits | ((uint32_t)size << I2C_CR2_NBYTES_SHIFT);
    if (!last || end == KovaHalI2cEndPause)
        cr2 |= I2C_CR2_RELOAD;
    else if (end == KovaHalI2cEndStop)
        cr2 |= I2C_CR2_AUTOEND;
    if (start)
        cr2 |= I2C_CR2_START;
    if (header_only)
        cr2 |= I2C_CR2_HEAD10R;
    transfer->i2c->CR2 = cr2;
}

static bool kova_hal_i2c_run(
    const KovaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    bool read,
    uint8_t* rx,
    const uint8_t* tx,
    size_t size,
    KovaHalI2cBegin begin,
    KovaHalI2cEnd end,
    uint32_t timeout) {
    kova_check(handle && handle->bus && handle->bus->current_handle == handle);
    KovaHalI2cTransfer transfer;
    transfer.i2c = handle->bus->i2c;
    transfer.address_bits = kova_hal_i2c_address_bits(address, ten_bit, read);
    kova_hal_cortex_deadline_start(&transfer.deadline, (uint64_t)timeout * 1000u);
    I2C_Type* i2c = transfer.i2c;

    bool ok = true;
    bool reset = false; // the controller may still hold the bus and must be reset
    if (begin == KovaHalI2cBeginStart) {
        while (i2c->ISR & I2C_ISR_BUSY) {
            if (kova_hal_cortex_deadline_expired(&transfer.deadline))
                return false; // someone else's transfer: not ours to reset
        }
    }
    // A byte left in TXDR by a refused transfer would otherwise go out first.
    if (!read && begin != KovaHalI2cBeginResume)
        i2c->ISR = I2C_ISR_TXE;

    size_t moved = 0;
    bool first = true;
    do {
        size_t chunk = size - moved > I2C_CR2_NBYTES_MAX ? I2C_CR2_NBYTES_MAX : size - moved;
        bool last = moved + chunk == size;
        bool start = first && begin != KovaHalI2cBeginResume;
        bool header_only = first && ten_bit && read && begin == KovaHalI2cBeginRestart;
        kova_hal_i2c_program(&transfer, chunk, start, header_only, last, end);
        first = false;
        for (size_t i = 0; i < chunk; i++) {
            uint32_t isr = kova_hal_i2c_wait(
                &transfer, (read ? I2C_ISR_RXNE : I2C_ISR_TXIS) | KOVA_HAL_I2C_ISR_ABORT);
            if (!(isr & (read ? I2C_ISR_RXNE : I2C_ISR_TXIS))) {
                ok = false;
                reset = !(isr & I2C_ISR_STOPF);
                break;
            }
            if (read)
                rx[moved] = (uint8_t)i2c->RXDR;
            else
                i2c->TXDR = tx[moved];
            moved++;
        }
        // Between chunks the controller holds SCL low in reload until the next count is written.
        if (ok && !last) {
            uint32_t isr = kova_hal_i2c_wait(&transfer, I2C_ISR_TCR | KOVA_HAL_I2C_ISR_ABORT);
            if (!(isr & I2C_ISR_TCR)) {
                ok = false;
                reset = !(isr & I2C_ISR_STOPF);
            }
        }
    } while (ok && moved < size);

    if (ok) {
        uint32_t want = end == KovaHalI2cEndStop           ? I2C_ISR_STOPF
                        : end == KovaHalI2cEndAwaitRestart ? I2C_ISR_TC
                                                           : I2C_ISR_TCR;
        uint32_t isr = kova_hal_i2c_wait(&transfer, want | KOVA_HAL_I2C_ISR_ABORT);
        // A stop is only a success where one was asked for, and never after a refused last byte.
        ok = (isr & want) && !(isr & (I2C_ISR_NACKF | I2C_ISR_ARLO | I2C_ISR_BERR));
        if (!ok)
            reset = !(isr & I2C_ISR_STOPF);
    }
    if (reset) {
        // Clearing PE resets the state machine and lets go of both lines; the reference manual
        // wants PE low for three APB clock periods, which the read-back covers.
        i2c->CR1 &= ~I2C_CR1_PE;
        while (i2c->CR1 & I2C_CR1_PE) {
        }
        i2c->CR1 |= I2C_CR1_PE;
    }
    i2c->ICR = KOVA_HAL_I2C_ICR_ALL;
    return ok;
}

bool kova_hal_i2c_tx_ext(
    const KovaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    const uint8_t* data,
    size_t size,
    KovaHalI2cBegin begin,
    KovaHalI2cEnd end,
    uint32_t timeout) {
    return kova_hal_i2c_run(handle, address, ten_bit, false, NULL, data, size, begin, end, timeout);
}

bool kova_hal_i2c_rx_ext(
    const KovaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* data,
    size_t size,
    KovaHalI2cBegin begin,
    KovaHalI2cEnd end,
    uint32_t timeout) {
    return kova_hal_i2c_run(handle, address, ten_bit, true, data, NULL, size, begin, end, timeout);
}
