// Reset entry on the simulated board. The machine restores the firmware's pristine static data
// before it runs this, and the host runtime has run the constructors, so only the processor set-up
// and main remain. The stack belongs to the host thread, so `_estack` only fills vector 0.
#include <hal/startup/kova_hal_startup.h>

#include "cortex.h"

extern "C" {
uint32_t _estack;

int main(void);

void Reset_Handler(void) {
    SystemInit();
    main();
    // Halts the simulated CPU, as the device would spin here for ever.
    cortex_disable_irq();
    for (;;) {
        cortex_wfi();
    }
}
}
