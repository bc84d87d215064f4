// SSD1320 commands and frame writes over SPI1. The data/command line tells the controller
// whether a byte is a command (low) or panel memory data (high).
#include "ssd1320.h"

#include <hal/gpio/kova_hal_gpio_pins.h>
#include <kova/core/check.h>
#include <kova/core/thread.h>

#include "ssd1320_init_table.h"

#define SSD1320_CMD_CONTRAST 0x81u
#define SSD1320_CMD_DISPLAY_OFF 0xAEu
#define SSD1320_CMD_DISPLAY_ON 0xAFu
// Must divide SSD1320_FRAME_BYTES exactly, as ssd1320_clear rounds the number of chunks down: 6400
// / 32 = 200.
#define SSD1320_CLEAR_CHUNK 32u
#define SSD1320_TX_TIMEOUT 100u

static const KovaHalSpiBusHandle* const ssd1320_handle = &kova_hal_spi_bus_handle_back_display;

// Column window 0..79 (two pixels a column byte) and row window 0..159: the whole memory in
// horizontal order, so a frame needs no further addressing.
static const uint8_t ssd1320_window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

// Command parameters also travel with the line low, so a command and its parameters go out
// together in one transfer.
void ssd1320_send_command(const KovaHalSpiBusHandle* handle, const uint8_t* bytes, size_t length) {
    kova_hal_gpio_write(&gpio_back_display_dc, false);
    kova_hal_spi_acquire(handle);
    kova_hal_spi_bus_tx(handle, bytes, length, SSD1320_TX_TIMEOUT);
    kova_hal_spi_release(handle);
}

// Walks the table entry by entry, with `at` on the head byte of the current one. The entry 1,
// 0x81, 0x27 has head 1, so two bytes are sent and `at` moves on by three.
void ssd1320_send_init_sequence(const uint8_t* table, size_t length) {
    kova_check(table);
    size_t at = 0;
    for (;;) {
        kova_assert(at < length);
        uint8_t head = table[at];
        // The end and wait marks are tested before the count, since 0xFF and 0xFE would otherwise
        // fail the limit of 15 parameters.
        if (head == SSD1320_INIT_END)
            return;
        if (head == SSD1320_INIT_WAIT) {
            kova_assert(at + 1 < length);
            kova_delay_ms(table[at + 1]);
            at += 2;
            continue;
        }
        kova_assert(head <= SSD1320_INIT_MAX_PARAMS);
        size_t count = (size_t)head + 1u;
        // Checked before sending, so a truncated last entry never makes the transfer read beyond
        // the table.
        kova_assert(at + 1 + count <= length);
        ssd1320_send_command(ssd1320_handle, &table[at + 1], count);
        at += 1 + count;
    }
}

// The handle is held from the window command to the last chunk, so no other user of the bus can
// come between them. Sending one small block of zeros 200 times avoids a 6400-byte buffer.
void ssd1320_clear(void) {
    static const uint8_t zeros[SSD1320_CLEAR_CHUNK] = {};
    kova_hal_spi_acquire(ssd1320_handle);
    kova_hal_gpio_write(&gpio_back_display_dc, false);
    kova_hal_spi_bus_tx(ssd1320_handle, ssd1320_window, sizeof(ssd1320_window), SSD1320_TX_TIMEOUT);
    kova_hal_gpio_write(&gpio_back_display_dc, true);
    for (size_t i = 0; i < SSD1320_FRAME_BYTES / SSD1320_CLEAR_CHUNK; i++)
        kova_hal_spi_bus_tx(ssd1320_handle, zeros, sizeof(zeros), SSD1320_TX_TIMEOUT);
    kova_hal_spi_release(ssd1320_handle);
}

void ssd1320_draw(const uint8_t* packed_frame) {
    kova_check(packed_frame);
    kova_hal_spi_acquire(ssd1320_handle);
    kova_hal_gpio_write(&gpio_back_display_dc, false);
    // Setting the window again for each frame puts the write position back at the first column and
    // row, so a frame does not depend on where the previous write ended.
    kova_hal_spi_bus_tx(ssd1320_handle, ssd1320_window, sizeof(ssd1320_window), SSD1320_TX_TIMEOUT);
    kova_hal_gpio_write(&gpio_back_display_dc, true);
    kova_hal_spi_bus_tx(ssd1320_handle, packed_frame, SSD1320_FRAME_BYTES, SSD1320_TX_TIMEOUT);
    kova_hal_spi_release(ssd1320_handle);
}

void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {SSD1320_CMD_CONTRAST, contrast};
    ssd1320_send_command(ssd1320_handle, command, sizeof(command));
}

// Sends only the on or off command; the panel supply stays as ssd1320_init left it.
void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? SSD1320_CMD_DISPLAY_OFF : SSD1320_CMD_DISPLAY_ON;
    ssd1320_send_command(ssd1320_handle, &command, 1);
}

// Needs the SPI handle to be usable already, as it sets up only the supply and data/command pins.
// Running it again puts the contrast back to the table's 0x27.
void ssd1320_init(void) {
    // The level is written before the pin becomes an output, so that the supply does not switch on
    // for a moment.
    kova_hal_gpio_write(&gpio_back_display_vcc_en, false);
    kova_hal_gpio_init(
        &gpio_back_display_vcc_en,
        KovaHalGpioModeOutputPushPull,
        KovaHalGpioPullNo,
        KovaHalGpioSpeedLow);
    kova_hal_gpio_write(&gpio_back_display_dc, true);
    kova_hal_gpio_init(
        &gpio_back_display_dc,
        KovaHalGpioModeOutputPushPull,
        KovaHalGpioPullUp,
        KovaHalGpioSpeedVeryHigh);
    kova_delay_ms(1);

    ssd1320_send_init_sequence(ssd1320_init_table, ssd1320_init_table_size);
    // Done while the panel is still dark, so that leftover memory contents are not shown when it
    // lights up.
    ssd1320_clear();

    kova_hal_gpio_write(&gpio_back_display_vcc_en, true);
    // The supply gets 5 ms to settle before the display is switched on, and 10 ms more pass before
    // the caller may draw.
    kova_delay_ms(5);
    ssd1320_sleep_mode(false);
    kova_delay_ms(10);
}
