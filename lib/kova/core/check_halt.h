#pragma once
// The two halves of the crash path around the report (not for other modules). The entry of each
// build saves the message and the registers, then calls the report; the report ends in the halt
// of the same build.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Prints the report for __kova_check_message and __kova_check_registers, then halts.
__attribute__((noreturn)) void __kova_crash_report(void);
// Puts r0-r11 back from the saved copy where the processor has them, then waits for interrupts
// for ever, each time after a breakpoint when a debugger is attached.
__attribute__((noreturn)) void __kova_crash_halt(bool debugger);

#ifdef __cplusplus
}
#endif
