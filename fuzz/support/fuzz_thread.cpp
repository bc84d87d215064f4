// The thread and time calls under the fuzzers: one thread, no scheduler. Delays return at once
// but move the tick on, so that loops waiting for a time to pass still end.
#include <kova/core/thread.h>

namespace {
uint32_t tick;
int current_thread;
} // namespace

uint32_t kova_get_tick(void) {
    return tick;
}

uint32_t kova_ms_to_ticks(uint32_t ms) {
    return ms;
}

void kova_delay_tick(uint32_t ticks) {
    tick += ticks;
}

void kova_delay_ms(uint32_t ms) {
    tick += ms;
}

void kova_delay_us(uint32_t us) {
    tick += us / 1000;
}

void kova_thread_yield(void) {}

KovaThreadId kova_thread_get_current_id(void) {
    return &current_thread;
}

const char* kova_thread_get_appid(KovaThreadId thread_id) {
    return "fuzz";
}
