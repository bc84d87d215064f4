// Leaving the firmware for another program: a branch with a fresh main stack.
#include "cpu.h"

namespace sim {

void Cpu::map_program(uint32_t entry, std::function<void()> body) {
    programs_.emplace_back(entry, std::move(body));
}

void Cpu::start_program(uint32_t msp, uint32_t entry) {
    msp_ = msp;
    control_ = 0;
    for (auto& [address, body] : programs_) {
        if (address == entry) {
            body();
            halt(); // a program never returns into the firmware
        }
    }
    // Nothing to fetch there: a bus fault, escalated to HardFault when masked or not enabled.
    scb_cfsr() |= 1u << 8; // IBUSERR
    uint32_t exception = 5;
    if (primask_ || !(shcsr_ & (1u << 17))) {
        scb_hfsr() |= 1u << 30; // FORCED
        exception = 3;
    }
    take_exception(exception);
    halt();
}

} // namespace sim
