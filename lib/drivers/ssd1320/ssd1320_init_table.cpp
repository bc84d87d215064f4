#include "ssd1320_init_table.h"

#include "ssd1320.h"

// clang-format off
const uint8_t ssd1320_init_table[] = {
    0, 0xAE,             // display off
    1, 0xD5, 0x22,       // clock divider / oscillator
    1, 0xA8, 0x4F,       // multiplex ratio: 80 rows
    1, 0xD3, 0x78,       // display offset
    1, 0xA2, 0x00,       // display start line 0
    0, 0xA1,             // segment remap
    0, 0xC0,             // common output scan direction
    1, 0xDA, 0x32,       // segment pins configuration
    1, 0x81, 0x27,       // contrast
    1, 0xBC, 0x10,       // pre-charge voltage
    1, 0xD9, 0x42,       // pre-charge period
    1, 0xDB, 0x30,       // VCOMH level
    1, 0xAD, 0x10,       // current reference selection
    3, 0xD8, 0xD5, 0xF0, 0x21,
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38,
    0x3F,                // grey-scale table, 15 levels
    1, 0x20, 0x00,       // horizontal addressing
    0, 0xA4,             // display follows RAM
    0, 0xA6,             // normal, not inverted
    SSD1320_INIT_END,
};
// clang-format on

const size_t ssd1320_init_table_size = sizeof(ssd1320_init_table);

static_assert(sizeof(ssd1320_init_table) == 66, "the table is 66 bytes");
