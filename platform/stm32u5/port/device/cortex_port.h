#pragma once
// Device: the intrinsics are single Thumb-2 instructions.
#include <stdint.h>

static inline uint32_t cortex_get_ipsr(void) {
    uint32_t v;
    __asm volatile("mrs %0, ipsr" : "=r"(v));
    return v & 0x1FFu;
}
static inline uint32_t cortex_get_primask(void) {
    uint32_t v;
    __asm volatile("mrs %0, primask" : "=r"(v));
    return v;
}
static inline void cortex_disable_irq(void) {
    __asm volatile("cpsid i" ::: "memory");
}
static inline void cortex_enable_irq(void) {
    __asm volatile("cpsie i" ::: "memory");
}
static inline uint32_t cortex_get_basepri(void) {
    uint32_t v;
    __asm volatile("mrs %0, basepri" : "=r"(v));
    return v;
}
static inline void cortex_set_basepri(uint32_t value) {
    __asm volatile("msr basepri, %0" ::"r"(value) : "memory");
}
static inline void cortex_dsb(void) {
    __asm volatile("dsb 0xF" ::: "memory");
}
static inline void cortex_dmb(void) {
    __asm volatile("dmb 0xF" ::: "memory");
}
static inline void cortex_isb(void) {
    __asm volatile("isb 0xF" ::: "memory");
}
static inline void cortex_wfi(void) {
    __asm volatile("wfi");
}
static inline void cortex_bkpt(void) {
    __asm volatile("bkpt 0");
}
static inline void cortex_nop(void) {
    __asm volatile("nop");
}
// A polled time limit has this many cycles left: nothing to do on the device, where time passes
// by itself.
static inline void cortex_deadline_polled(uint64_t remaining_cycles) {
    (void)remaining_cycles;
}
