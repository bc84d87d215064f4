#pragma once
// What a peripheral model sees of the rest of the board: the bus clocks the clock controller
// gives and how the GPIO registers route a pin. Both are read through the machine's bus, as the
// firmware left them.
#include <cstdint>

namespace sim {

class Machine;

// PCLK1 (apb2 false) or PCLK2 from the 160 MHz system clock and the AHB/APB prescalers.
uint64_t board_pclk_hz(Machine& machine, bool apb2);
// The pin's port is clocked and the pin is in alternate-function mode with `function`.
bool board_pin_alternate(Machine& machine, int port, int pin, uint32_t function);
// The pin's output stage is open drain.
bool board_pin_open_drain(Machine& machine, int port, int pin);

} // namespace sim
