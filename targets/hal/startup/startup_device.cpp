// Reset entry on the device: stack, clocks, data, constructors, main.
#include <hal/startup/kova_hal_startup.h>

#include <stdint.h>

extern "C" {
// Bounds from the linker script. In this RAM image the initialised data is loaded in place, so
// source and destination coincide and the copy is a no-op kept for images that load elsewhere.
extern uint32_t _sidata;
extern uint32_t _sdata;
extern uint32_t _edata;
extern uint32_t _sbss;
extern uint32_t _ebss;

void __libc_init_array(void);
int main(void);

__attribute__((noreturn, used)) void kova_hal_reset_continue(void) {
    SystemInit();

    const uint32_t* source = &_sidata;
    for (uint32_t* word = &_sdata; word < &_edata; word++) {
        *word = *source++;
    }
    for (uint32_t* word = &_sbss; word < &_ebss; word++) {
        *word = 0;
    }

    __libc_init_array();
    main();
    for (;;) {
    }
}

// The stack pointer is set before any C++ code touches the stack.
__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile("ldr sp, =_estack\n"
                   "b kova_hal_reset_continue\n");
}
}
