// Runtime start-up.
#include <kova/kova.h>

#include <kova/core/check.h>
#include <kova/core/kernel.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>

#include <rtos.h>

#include "cortex.h"

// Start-up runs in thread mode with interrupts open and before the scheduler exists.
static void kova_check_startup_context(void) {
    kova_check(!kova_kernel_is_irq());
    kova_check(cortex_get_primask() == 0);
    kova_check(!kova_kernel_is_started());
}

void kova_init(void) {
    kova_check_startup_context();
    kova_thread_init();
    kova_log_init();
    kova_record_init();
}

void kova_run(void) {
    kova_check_startup_context();
    rtos_scheduler_start();
    kova_crash("Kernel is Dead");
}

void kova_background(void) {
    kova_thread_scrub();
}
