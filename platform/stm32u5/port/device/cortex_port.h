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
// Loads the main stack pointer, selects it (CONTROL = 0: privileged, main stack, no floating-point
// context) and branches to another program's entry; does not return. Nothing after the switch
// may touch the old stack, so it is one block of instructions.
[[noreturn]] static inline void cortex_start_program(uint32_t msp, uint32_t entry) {
    __asm volatile("msr msp, %0\n"
                   "msr control, %2\n"
                   "isb 0xF\n"
                   "bx %1\n"
                   :
                   : "r"(msp), "r"(entry), "r"(0u)
                   : "memory");
    __builtin_unreachable();
}
// A polled time limit has this many cycles left: nothing to do on the device, where time passes
// by itself.
static inline void cortex_deadline_polled(uint64_t remaining_cycles) {
    (void)remaining_cycles;
}
