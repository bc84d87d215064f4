#pragma once
// The serial ports of the simulated board: the six USART/UART models on the bus, wired to their
// pins as the board has them, with the log sink on USART6.
//
// The log sink is a peer at 230400 baud, 8 data bits, no parity, one stop bit that hands every
// character it receives, garbled or not, to the machine's log (Machine::log_write), the way a
// terminal shows whatever arrives. A port set to another speed or format fills the log with what
// such a terminal would show.

#include <memory>

#include "usart_model.h"
#include "usart_peer.h"

namespace sim {

class Machine;

// The ports in the order of the firmware's port ids.
enum class UsartPort { Usart1, Usart2, Usart3, Uart4, Uart5, Usart6 };
constexpr unsigned kUsartPortCount = 6;
constexpr uint32_t kLogSinkBaud = 230400;

// Called once by the machine as it is built.
void attach_usarts(Machine& machine);

// The model of a port of a machine built with attach_usarts (the caller does not own it).
Usart& usart(Machine& machine, UsartPort port);
// The log sink on USART6 (connect another peer there to take its place).
std::shared_ptr<SerialPeer> log_sink(Machine& machine);

} // namespace sim
