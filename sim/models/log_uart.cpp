// USART6 as the log's way out of the board, reduced to what the log needs until the serial
// ports have a full model: a transmitter that is always ready and hands every byte written to
// its data register to the machine's log capture.
#include "../cpu/bus.h"
#include "../cpu/machine.h"

namespace sim {

namespace {
constexpr uintptr_t kUsart6 = 0x40006400;
constexpr uint32_t kIsr = 0x1C, kTdr = 0x28;
constexpr uint32_t kIsrTxe = 1u << 7, kIsrTc = 1u << 6;
} // namespace

void attach_log_uart(Machine& machine) {
    Bus& bus = machine.bus();
    bus.attach(
        kUsart6,
        0x400,
        BusDevice{
            [&bus](uint32_t offset, uint32_t width) {
                uint32_t value = bus.stored(kUsart6 + offset, width);
                return offset == kIsr ? value | kIsrTxe | kIsrTc : value;
            },
            [&bus, &machine](uint32_t offset, uint32_t width, uint32_t value) {
                if(offset == kTdr) {
                    char byte = (char)value;
                    machine.log_write(&byte, 1);
                    return;
                }
                bus.store(kUsart6 + offset, width, value);
            }});
}

} // namespace sim
