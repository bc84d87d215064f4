#pragma once
// Both displays of the simulated board, assembled in one place: the back OLED on SPI1 and the
// front LED matrix on its DMA, OCTOSPI, timers and SPI2. vornish-sim and the boot tests call it;
// tests of one display attach only that one.

#include "led_matrix/led_chain_model.h"
#include "ssd1320/ssd1320_model.h"

namespace sim {

struct DisplayBoard {
    BackDisplayBoard back;
    FrontDisplayBoard front;
};

DisplayBoard attach_display_board(Machine& machine);

} // namespace sim
