// Entry and halt of the crash path on the simulated board.
#include <kova/core/check.h>

#include "check_halt.h"

#include "cortex.h"

void __kova_crash_implementation(const char* message) {
    cortex_disable_irq();
    __kova_check_message = message;
    // Firmware runs as host code here: its r0-r11 and lr are the host's, not the device's, so
    // there is nothing meaningful to save and the report shows zeros.
    for (uint32_t n = 0; n < KOVA_CHECK_REGISTER_COUNT; n++)
        __kova_check_registers[n] = 0;
    __kova_crash_report();
}

void __kova_crash_halt(bool debugger) {
    // With interrupts disabled either instruction stops the simulated CPU for good.
    for (;;) {
        if (debugger)
            cortex_bkpt();
        cortex_wfi();
    }
}
