#pragma once
// Driver of the Solomon SSD1320 grey-scale OLED controller of the back display (160 x 80 pixels,
// 4 bits a pixel), on SPI1 with a data/command line and a panel supply enable.
//
// All calls are for thread context: they acquire the SPI handle (blocking on the bus mutex) and
// poll the transfer to its end.

#include <stddef.h>
#include <stdint.h>

#include <hal/spi/kova_hal_spi.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH 160u
#define SSD1320_HEIGHT 80u
// Two pixels a byte: the left one in the low nibble.
#define SSD1320_FRAME_BYTES (SSD1320_WIDTH * SSD1320_HEIGHT / 2u)

// Initialisation table entries: n (0..15) then the command and n parameters; a wait of t ms;
// the end of the table.
#define SSD1320_INIT_WAIT 0xFEu
#define SSD1320_INIT_END 0xFFu
#define SSD1320_INIT_MAX_PARAMS 15u

// Powers the panel down, sends the initialisation table, clears the panel memory, powers the panel
// up and switches the display on (about 16 ms).
void ssd1320_init(void);
// Sends an initialisation table of `length` bytes. An entry count above 15, or no end byte within
// `length` (an entry running past it included): "kova_assert failed".
void ssd1320_send_init_sequence(const uint8_t* table, size_t length);
// Writes 6400 zero bytes into the panel memory.
void ssd1320_clear(void);
// Writes a packed frame of SSD1320_FRAME_BYTES over the whole panel. A NULL frame:
// "kova_check failed".
void ssd1320_draw(const uint8_t* packed_frame);
// Contrast current 0..255.
void ssd1320_set_contrast(uint8_t contrast);
// Display off (sleep) or on.
void ssd1320_sleep_mode(bool sleep);
// One command transfer: data/command low, then the bytes under the handle.
void ssd1320_send_command(const KovaHalSpiBusHandle* handle, const uint8_t* bytes, size_t length);

#ifdef __cplusplus
}
#endif
