#pragma once
// SPI buses of the board and the handles of the devices on them (SPI1: the back OLED).
//
// A user acquires its handle (taking the bus mutex, clocking and configuring the peripheral with
// the handle's preset, selecting the device), transmits, and releases it. Transfers poll the
// peripheral and block the calling thread; they are for thread context only.

#include <stddef.h>
#include <stdint.h>

#include <hal/gpio/kova_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SPI_Type SPI_Type; // the peripheral's registers (device headers)
typedef struct KovaHalSpiBus KovaHalSpiBus;
typedef struct KovaHalSpiBusHandle KovaHalSpiBusHandle;

// A bus configuration, each field already in the peripheral's register encoding.
typedef struct {
    uint32_t mode;            // CFG2 MASTER
    uint32_t transfer_dir;    // CFG2 COMM
    uint32_t data_width;      // CFG1 DSIZE
    uint32_t clk_polarity;    // CFG2 CPOL
    uint32_t clk_phase;       // CFG2 CPHA
    uint32_t nss_mode;        // CFG2 SSM
    uint32_t baud_prescaller; // CFG1 MBR
    uint32_t bit_order;       // CFG2 LSBFRST
    uint32_t crc_mode;        // CFG1 CRCEN
    uint32_t crc_poly;        // CRCPOLY
} KovaHalSpiBusCfg;

typedef enum {
    KovaHalSpiBusEventInit = 0,
    KovaHalSpiBusEventDeinit = 1,
    KovaHalSpiBusEventLock = 2,
    KovaHalSpiBusEventUnlock = 3,
    KovaHalSpiBusEventActivate = 4,
    KovaHalSpiBusEventDeactivate = 5,
} KovaHalSpiBusEvent;

typedef void (*KovaHalSpiBusEventCallback)(KovaHalSpiBus* bus, KovaHalSpiBusEvent event);

struct KovaHalSpiBus {
    SPI_Type* spi;
    KovaHalSpiBusEventCallback callback;
    const KovaHalSpiBusHandle* current_handle;
};

typedef enum {
    KovaHalSpiBusHandleEventInit = 0,
    KovaHalSpiBusHandleEventDeinit = 1,
    KovaHalSpiBusHandleEventActivate = 2,
    KovaHalSpiBusHandleEventDeactivate = 3,
} KovaHalSpiBusHandleEvent;

typedef void (*KovaHalSpiBusHandleEventCallback)(
    const KovaHalSpiBusHandle* handle, KovaHalSpiBusHandleEvent event);

struct KovaHalSpiBusHandle {
    KovaHalSpiBus* bus;
    KovaHalSpiBusHandleEventCallback callback;
    const KovaHalGpioPin* miso; // NULL: no data-in pin
    const KovaHalGpioPin* mosi;
    const KovaHalGpioPin* sck;
    const KovaHalGpioPin* cs;
};

// SPI1 and the back OLED's handle and preset on it: master, transmit only, 8-bit frames, mode 3,
// software chip select, kernel clock / 2, most significant bit first, no CRC.
extern KovaHalSpiBus kova_hal_spi_bus_1;
extern const KovaHalSpiBusHandle kova_hal_spi_bus_handle_back_display;
extern const KovaHalSpiBusCfg kova_hal_spi_preset_back_display;

// Before the scheduler starts (early bring-up). Creates the bus mutexes and sets up the handles'
// pins (chip select high).
void kova_hal_spi_bus_init_early(void);

// Thread context. Blocks until the bus is free, clocks and configures the peripheral for the
// handle and drives its chip select low. A bus that already has a current handle once the mutex
// is taken, or a NULL handle: "kova_check failed".
void kova_hal_spi_acquire(const KovaHalSpiBusHandle* handle);
// Thread context, by the acquiring thread. Drives chip select high, disables and unclocks the
// peripheral and frees the bus. A handle that is not current: "kova_check failed".
void kova_hal_spi_release(const KovaHalSpiBusHandle* handle);
// Thread context with the handle acquired. Sends `size` bytes and waits until the last has left
// the shift register. The timeout is not applied (the transmitter cannot stall). A NULL handle or
// buffer, a handle that is not current or a size of 0: "kova_check failed".
void kova_hal_spi_bus_tx(
    const KovaHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
