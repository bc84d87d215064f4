#pragma once
// A time limit on the processor's cycle counter. It works before the kernel runs, inside
// interrupt handlers and in the crash path, and in the simulation every read of the counter lets
// time pass, so a wait polled on it always ends. Any length: the counter's wrap is accounted,
// provided the deadline is polled at least once per wrap (about 26 s at 160 MHz).

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A limit that never runs out.
#define KOVA_HAL_CORTEX_DEADLINE_NEVER UINT64_MAX

typedef struct {
    uint32_t last;
    uint64_t elapsed;
    uint64_t limit;
} KovaHalCortexDeadline;

void kova_hal_cortex_deadline_start(KovaHalCortexDeadline* deadline, uint64_t timeout_us);
bool kova_hal_cortex_deadline_expired(KovaHalCortexDeadline* deadline);

#ifdef __cplusplus
}
#endif
