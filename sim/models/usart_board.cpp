#include "usart_board.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "../cpu/bus.h"
#include "../cpu/machine.h"
#include "regs/irqn.h"
#include "regs/rcc.h"
#include "regs/usart.h"
#include "word_registers.h"

namespace sim {

using namespace regs;

namespace {

constexpr int kPortA = 0, kPortB = 1, kPortC = 2, kNone = -1;

// The pins are those of this board; USART3, UART4 and UART5 have none.
const UsartWiring kWiring[kUsartPortCount] = {
    {"USART1",
     USART1_BASE,
     USART1_IRQn,
     RCC_APB2ENR_OFFSET,
     RCC_APB2ENR_USART1EN,
     true,
     RCC_CCIPR1_OFFSET,
     RCC_CCIPR1_USART1SEL_Pos,
     kPortB,
     6,
     kPortB,
     7,
     7},
    {"USART2",
     USART2_BASE,
     USART2_IRQn,
     RCC_APB1ENR1_OFFSET,
     RCC_APB1ENR1_USART2EN,
     false,
     RCC_CCIPR1_OFFSET,
     RCC_CCIPR1_USART2SEL_Pos,
     kPortA,
     2,
     kPortA,
     3,
     7},
    {"USART3",
     USART3_BASE,
     USART3_IRQn,
     RCC_APB1ENR1_OFFSET,
     RCC_APB1ENR1_USART3EN,
     false,
     RCC_CCIPR1_OFFSET,
     RCC_CCIPR1_USART3SEL_Pos,
     kNone,
     0,
     kNone,
     0,
     7},
    {"UART4",
     UART4_BASE,
     UART4_IRQn,
     RCC_APB1ENR1_OFFSET,
     RCC_APB1ENR1_UART4EN,
     false,
     RCC_CCIPR1_OFFSET,
     RCC_CCIPR1_UART4SEL_Pos,
     kNone,
     0,
     kNone,
     0,
     8},
    {"UART5",
     UART5_BASE,
     UART5_IRQn,
     RCC_APB1ENR1_OFFSET,
     RCC_APB1ENR1_UART5EN,
     false,
     RCC_CCIPR1_OFFSET,
     RCC_CCIPR1_UART5SEL_Pos,
     kNone,
     0,
     kNone,
     0,
     8},
    {"USART6",
     USART6_BASE,
     USART6_IRQn,
     RCC_APB1ENR1_OFFSET,
     RCC_APB1ENR1_USART6EN,
     false,
     RCC_CCIPR2_OFFSET,
     RCC_CCIPR2_USART6SEL_Pos,
     kPortC,
     3,
     kPortC,
     2,
     7},
};

// One machine exists at a time; the bus owns the models, this only finds them.
struct BoardPorts {
    Machine* machine = nullptr;
    std::array<std::weak_ptr<Usart>, kUsartPortCount> ports;
    std::weak_ptr<SerialPeer> log_sink;
};
BoardPorts g_board;

[[noreturn]] void no_ports(const char* what) {
    std::fprintf(stderr, "simulated board: %s of a machine without serial ports\n", what);
    std::abort();
}

} // namespace

void attach_usarts(Machine& machine) {
    g_board = BoardPorts{&machine, {}, {}};
    for (unsigned i = 0; i < kUsartPortCount; i++) {
        auto model = std::make_shared<Usart>(machine, kWiring[i]);
        attach_word_registers(machine, kWiring[i].base, USART_SPAN, model);
        g_board.ports[i] = model;
    }
    auto sink = std::make_shared<SerialPeer>(machine, LineSettings{kLogSinkBaud});
    sink->set_on_receive([&machine](const LineChar& c) {
        char byte = (char)c.word;
        machine.log_write(&byte, 1);
    });
    usart(machine, UsartPort::Usart6).connect(sink);
    g_board.log_sink = sink;
}

Usart& usart(Machine& machine, UsartPort port) {
    std::shared_ptr<Usart> model;
    if (g_board.machine == &machine)
        model = g_board.ports[(unsigned)port].lock();
    if (!model)
        no_ports("a USART");
    return *model;
}

std::shared_ptr<SerialPeer> log_sink(Machine& machine) {
    std::shared_ptr<SerialPeer> sink;
    if (g_board.machine == &machine)
        sink = g_board.log_sink.lock();
    if (!sink)
        no_ports("the log sink");
    return sink;
}

} // namespace sim
