#pragma once
// Entry points of the runtime for main() and the "Init" thread.

#ifdef __cplusplus
extern "C" {
#endif

// From main(), before the scheduler starts, interrupts not masked ("kova_check failed"
// otherwise). Initialises threads (the queue of finished threads), the log and the record
// registry.
void kova_init(void);
// From main(), with the same checks. Starts the scheduler and never returns; if the scheduler
// ever came back the system stops with "Kernel is Dead".
__attribute__((noreturn)) void kova_run(void);
// From the "Init" thread. Runs the scrubber of finished threads for ever.
void kova_background(void);

#ifdef __cplusplus
}
#endif
