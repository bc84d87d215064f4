#pragma once
// What a peripheral model sees of the rest of the board: the bus clocks the clock controller
// gives and how the GPIO registers route a pin. Both are read through the machine's bus, as the
// firmware left them.
#include <cstdint>

#include "clock/clock_controller.h"

namespace sim {

class Machine;

// The clock tree's frequencies: the clock controller's where one is attached, else the 160 MHz
// system clock the firmware sets up, with the bus prescalers as written.
ClockTree board_clocks(Machine& machine);
// PCLK1 (apb2 false) or PCLK2.
uint64_t board_pclk_hz(Machine& machine, bool apb2);
uint64_t board_sysclk_hz(Machine& machine);
// The kernel clock the RCC selects for SPI1 (`spi` 1) or SPI2, on APB2 or APB1.
uint64_t board_spi_kernel_hz(Machine& machine, int spi, bool apb2);
// The pin's port is clocked and the pin is in alternate-function mode with `function`.
bool board_pin_alternate(Machine& machine, int port, int pin, uint32_t function);
// The pin's output stage is open drain.
bool board_pin_open_drain(Machine& machine, int port, int pin);

} // namespace sim
