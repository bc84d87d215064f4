// Critical sections: the kernel's nestable section in threads, the interrupt mask in handlers,
// and plain interrupt disabling before the scheduler exists.
#include <kova/core/critical.h>

#include <kova/core/kernel.h>

#include <rtos.h>

#include "cortex.h"

__KovaCriticalInfo __kova_critical_enter(void) {
    __KovaCriticalInfo info = {};
    info.from_isr = kova_kernel_is_irq() || cortex_get_primask() != 0;
    info.kernel_running = kova_kernel_is_started();

    if (info.from_isr) {
        info.isrm = rtos_interrupt_mask_from_isr();
    } else if (info.kernel_running) {
        rtos_critical_enter();
    } else {
        cortex_disable_irq();
    }
    return info;
}

void __kova_critical_exit(__KovaCriticalInfo info) {
    if (info.from_isr) {
        rtos_interrupt_unmask_from_isr(info.isrm);
    } else if (info.kernel_running) {
        rtos_critical_exit();
    } else {
        cortex_enable_irq();
    }
}
