#pragma once
// The panel's initialisation table, in the format ssd1320_send_init_sequence reads.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint8_t ssd1320_init_table[];
extern const size_t ssd1320_init_table_size;

#ifdef __cplusplus
}
#endif
