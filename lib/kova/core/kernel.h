#pragma once
// Kernel glue of the runtime: where the caller runs, whether the scheduler runs, and the hooks the
// kernel calls (idle and timer task memory, assertion, task switch, tickless idle).

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// Any context. True in an exception handler; also true in a thread that masked all interrupts
// once the scheduler has started (before that a masked main() is not treated as an interrupt).
bool kova_kernel_is_irq_or_masked(void);
// Any context. True only in an exception handler.
bool kova_kernel_is_irq(void);
// Any context. True while the scheduler runs (false before it starts and while it is suspended).
bool kova_kernel_is_running(void);
// Any context. True once the scheduler has been started (running or suspended).
bool kova_kernel_is_started(void);

#ifdef __cplusplus
}
#endif
