// Entry and halt of the crash path on the device (Cortex-M33, Thumb-2).
#include <kova/core/check.h>

#include "check_halt.h"

// Reached by "bl" from the check macros with the message in r12. Nothing may touch r0-r11 before
// they are saved, so this is bare assembly: r0 and r1 are parked on the stack while they serve
// as pointers, then the report runs (it never returns, so nothing is popped back).
__attribute__((naked)) void __kova_crash_implementation(void) {
    __asm volatile("cpsid i\n"
                   "push {r0, r1}\n"
                   "ldr r0, =__kova_check_message\n"
                   "str r12, [r0]\n"
                   "ldr r0, =__kova_check_registers\n"
                   "pop {r1}\n" // the caller's r0
                   "str r1, [r0, #0]\n"
                   "pop {r1}\n" // the caller's r1
                   "str r1, [r0, #4]\n"
                   "add r1, r0, #8\n"
                   "stmia r1, {r2-r11}\n"
                   "str lr, [r0, #48]\n"
                   "b __kova_crash_report\n"
                   ".ltorg\n");
}

// The debugger flag moves to r12 so that r0-r11 can all be reloaded with the caller's values.
__attribute__((naked)) void __kova_crash_halt(bool debugger) {
    __asm volatile("mov r12, r0\n"
                   "ldr r0, =__kova_check_registers\n"
                   "ldmia r0, {r0-r11}\n"
                   "cmp r12, #0\n"
                   "bne 2f\n"
                   "1:\n"
                   "wfi\n"
                   "b 1b\n"
                   "2:\n"
                   "bkpt #0\n"
                   "wfi\n"
                   "b 2b\n"
                   ".ltorg\n");
}
