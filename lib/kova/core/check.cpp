// The crash report.
#include <kova/core/check.h>

#include "check_halt.h"

#include <kova/core/kernel.h>
#include <kova/core/log.h>
#include <kova/core/memmgr.h>
#include <kova/core/thread.h>

#include <hal/kova_hal_interrupt.h>

#include <rtos.h>

#include "core.h"
#include "cortex.h"
#include "dbgmcu.h"

constinit const char* volatile __kova_check_message = NULL;
constinit volatile uint32_t __kova_check_registers[KOVA_CHECK_REGISTER_COUNT] = {};

__attribute__((weak)) void kova_crash_handler(void) {
    kova_log_puts("No additional crash handler defined.\r\n");
}

static void kova_crash_print_context(bool isr, RtosTask* task) {
    if (isr) {
        uint32_t exception = cortex_get_ipsr();
        const char* name = kova_hal_interrupt_get_name(exception);
        kova_log_puts("[ISR ");
        if (name) {
            kova_log_puts(name);
        } else {
            kova_log_putu32(exception);
        }
        kova_log_puts("] ");
        return;
    }
    // The kernel keeps only the first 15 bytes of a name, so a thread of the runtime is named by
    // its own record; tasks the kernel made itself (idle, timers) have only the kernel's name.
    // main() before the scheduler has no task; a task created without a name has "".
    KovaThread* thread = task ? kova_thread_get_current() : NULL;
    const char* name = thread ? kova_thread_get_name(thread)
                       : task ? rtos_task_get_name(task)
                              : NULL;
    if (name && name[0]) {
        kova_log_puts("[");
        kova_log_puts(name);
        kova_log_puts("] ");
    } else {
        kova_log_puts("[main] ");
    }
}

static void kova_crash_print_registers(void) {
    for (uint32_t n = 0; n < 12; n++) {
        kova_log_puts("\r\n\tr");
        kova_log_putu32(n);
        kova_log_puts(" : ");
        kova_log_puthex32(__kova_check_registers[n]);
    }
    kova_log_puts("\r\n\tlr : ");
    kova_log_puthex32(__kova_check_registers[12]);
}

static void kova_crash_print_heap(void) {
    kova_log_puts("\r\n\t     heap total: ");
    kova_log_putu32((uint32_t)xPortGetTotalHeapSize());
    kova_log_puts("\r\n\t      heap free: ");
    kova_log_putu32((uint32_t)xPortGetFreeHeapSize());
    kova_log_puts("\r\n\t heap watermark: ");
    kova_log_putu32((uint32_t)xPortGetMinimumEverFreeHeapSize());
    kova_log_puts("\r\n\n");
}

void __kova_crash_report(void) {
    // Neither the log mutex nor the heap: the report prints whatever state they were left in.
    kova_log_enter_crash();
    bool isr = kova_kernel_is_irq();
    RtosTask* task = kova_kernel_is_started() ? rtos_task_get_current() : NULL;

    kova_log_puts("\r\n\x1b[0;31m[CRASH]");
    kova_crash_print_context(isr, task);
    kova_log_puts(kova_crash_get_message_text(__kova_check_message));
    kova_crash_print_registers();
    if (!isr && task) {
        kova_log_puts("\r\n\tstack watermark: ");
        kova_log_putu32(rtos_task_get_stack_high_water_mark(task) * 4);
    }
    kova_crash_print_heap();
    kova_crash_handler();
    kova_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    kova_log_puts("\x1b[0m\r\n");

    // A debugger attached later must still find the core reachable in low-power modes.
    DBGMCU->CR |= DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
    bool debugger = (DCB->DHCSR & DCB_DHCSR_C_DEBUGEN) != 0;
    __kova_crash_halt(debugger);
}
