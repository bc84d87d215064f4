// The kernel on the Cortex-M33 (Armv8-M Mainline with the single-precision FPU).
//
// A task that does not run keeps its whole context on its own stack. Below the frame the
// processor pushed when it left the task lie, from the saved stack pointer up:
//
//     errno, PSPLIM, r4-r11, EXC_RETURN      (11 words, always)
//     s16-s31                                (16 words, only when EXC_RETURN says the task
//                                             had floating-point context)
//     r0-r3, r12, lr, pc, xPSR [s0-s15, FPSCR, reserved]   (the processor's frame)
//
// The saved stack pointer lives in the task's `port` field. Tasks run in thread mode on PSP;
// handlers, the start-up code and the crash path use MSP.
#include "../../kernel/kernel_internal.h"
#include "../../kernel/port.h"
#include "rtos_port_cm33.h"

#include <errno.h>

#include "core.h"
#include "cortex.h"

namespace {

// Critical sections mask this BASEPRI value and every less urgent level; more urgent handlers
// (levels 0..4) never call the kernel and keep running.
constexpr uint32_t kMaskedPriority = CORTEX_LEVEL_TO_PRIORITY(RTOS_SYSCALL_INTERRUPT_LEVEL);
constexpr uint32_t kLeastUrgentPriority = CORTEX_LEVEL_TO_PRIORITY(15);

// Words of the context this port saves below the processor's frame, and where they are.
enum : uint32_t {
    kFrameErrno = 0,
    kFramePsplim = 1,
    kFrameExcReturn = 10,
    kFrameWords = 11,
};
// The processor's basic frame: r0-r3, r12, lr, pc, xPSR.
enum : uint32_t {
    kHwR0 = 0,
    kHwLr = 5,
    kHwPc = 6,
    kHwXpsr = 7,
    kHwWords = 8,
};
constexpr uint32_t kXpsrThumb = 1u << 24;

// EXC_RETURN of a task's first return: thread mode, PSP, no floating-point context, and the
// security state the kernel itself runs in (the device may run the core Secure or Non-secure).
constexpr uint32_t kExcReturnSecure = 0xFFFFFFFDu;
constexpr uint32_t kExcReturnNonSecure = 0xFFFFFFBCu;
// TT reports in bit 22 whether an address is Secure; it reads 0 from Non-secure state.
constexpr uint32_t kTtSecure = 1u << 22;

uint32_t rtos_port_nesting;

uint32_t rtos_port_initial_exc_return() {
    uint32_t tt;
    __asm volatile("tt %0, %1" : "=r"(tt) : "r"(&rtos_port_nesting));
    return (tt & kTtSecure) ? kExcReturnSecure : kExcReturnNonSecure;
}

// A task function must never return (the kernel asserts first); lr of a new task ends here
// should the first frame ever be unwound.
void rtos_port_task_returned() {
    RTOS_ASSERT(false);
    for (;;) {
    }
}

} // namespace

uint32_t rtos_port_stack_limit(const uint32_t* stack) {
    uint32_t start = (uint32_t)(uintptr_t)stack;
    uint32_t guard = (start + RTOS_PORT_STACK_GUARD_ALIGN - 1) & ~(RTOS_PORT_STACK_GUARD_ALIGN - 1);
    return guard + RTOS_PORT_STACK_GUARD_BYTES;
}

void rtos_port_critical_enter(void) {
    cortex_set_basepri(kMaskedPriority);
    cortex_isb();
    rtos_port_nesting++;
}

void rtos_port_critical_exit(void) {
    RTOS_ASSERT(rtos_port_nesting > 0);
    if (--rtos_port_nesting == 0) {
        // A switch requested inside the section (PendSV) is taken right here.
        cortex_set_basepri(0);
        cortex_isb();
    }
}

uint32_t rtos_port_critical_nesting(void) {
    return rtos_port_nesting;
}

uint32_t rtos_port_mask_from_isr(void) {
    uint32_t previous = cortex_get_basepri();
    cortex_set_basepri(kMaskedPriority);
    cortex_isb();
    return previous;
}

void rtos_port_unmask_from_isr(uint32_t previous) {
    cortex_set_basepri(previous);
    cortex_isb();
}

bool rtos_port_in_isr(void) {
    return cortex_get_ipsr() != 0;
}

void rtos_port_yield(void) {
    // Before the start the first switch is the start itself.
    if (!rtos_kernel.started)
        return;
    SCB->ICSR = SCB_ICSR_PENDSVSET;
    cortex_dsb();
    cortex_isb();
}

void rtos_port_task_init(RtosTcb* tcb, void (*entry)(RtosTcb*)) {
    // The processor's frame must start on an 8-byte boundary (xPSR bit 9 stays clear).
    uintptr_t top = (uintptr_t)(tcb->stack + tcb->stack_words) & ~(uintptr_t)7;
    uint32_t* hw = (uint32_t*)top - kHwWords;
    for (uint32_t i = 0; i < kHwWords; i++)
        hw[i] = 0;
    hw[kHwR0] = (uint32_t)(uintptr_t)tcb;
    hw[kHwLr] = (uint32_t)(uintptr_t)rtos_port_task_returned;
    // The return address is a halfword address; the Thumb bit of a function pointer goes to xPSR.
    hw[kHwPc] = (uint32_t)(uintptr_t)entry & ~1u;
    hw[kHwXpsr] = kXpsrThumb;

    uint32_t* sw = hw - kFrameWords;
    for (uint32_t i = 0; i < kFrameWords; i++)
        sw[i] = 0;
    sw[kFramePsplim] = rtos_port_stack_limit(tcb->stack);
    sw[kFrameExcReturn] = rtos_port_initial_exc_return();
    RTOS_ASSERT((uint32_t)(uintptr_t)sw >= sw[kFramePsplim]);
    tcb->port = sw;
}

void rtos_port_task_destroy(RtosTcb* tcb) {
    // The context is only words on the task's own stack, which its owner frees.
    tcb->port = nullptr;
}

// Called by PendSV with the outgoing task's saved stack pointer (its context already stored);
// returns the incoming task's. The kernel-level interrupts are masked meanwhile.
extern "C" uint32_t* rtos_port_switch(uint32_t* sp) {
    RtosTcb* outgoing = rtos_kernel.current;
    sp[kFrameErrno] = (uint32_t)errno;
    outgoing->port = sp;
    rtos_switch_context();
    uint32_t* next = (uint32_t*)rtos_kernel.current->port;
    errno = (int)next[kFrameErrno];
    return next;
}

// Called by SVC: the first task's saved stack pointer.
extern "C" uint32_t* rtos_port_first_task(void) {
    uint32_t* next = (uint32_t*)rtos_kernel.current->port;
    errno = (int)next[kFrameErrno];
    rtos_port_nesting = 0;
    return next;
}

// Context switch. Lazy stacking left s0-s15 unsaved in the frame the processor reserved; the
// first floating-point instruction here (the store of s16-s31) makes the processor fill it.
extern "C" __attribute__((naked)) void PendSV_Handler(void) {
    __asm volatile("mrs r0, psp\n"
                   "isb\n"
                   "tst lr, #0x10\n"
                   "it eq\n"
                   "vstmdbeq r0!, {s16-s31}\n"
                   "mrs r2, psplim\n"
                   "stmdb r0!, {r1, r2, r4-r11, lr}\n" // r1: room for errno
                   "mov r1, %[mask]\n"
                   "msr basepri, r1\n"
                   "dsb\n"
                   "isb\n"
                   "bl rtos_port_switch\n"
                   "mov r1, #0\n"
                   "msr basepri, r1\n"
                   "ldmia r0!, {r1, r2, r4-r11, lr}\n"
                   "tst lr, #0x10\n"
                   "it eq\n"
                   "vldmiaeq r0!, {s16-s31}\n"
                   "msr psplim, r2\n"
                   "msr psp, r0\n"
                   "isb\n"
                   "bx lr\n"
                   :
                   : [mask] "i"(kMaskedPriority));
}

// Start of the first task. The start-up stack is given back whole to the handlers (main's frame
// is never returned to), a lazy save still owed to main's floating-point use is dropped, and the
// kernel's critical section of the start ends as the task begins.
extern "C" __attribute__((naked)) void SVC_Handler(void) {
    __asm volatile(
        "ldr r0, =%c[vtor]\n"
        "ldr r0, [r0]\n"
        "ldr r0, [r0]\n"
        "msr msp, r0\n"
        "ldr r0, =%c[fpccr]\n"
        "ldr r1, [r0]\n"
        "bic r1, r1, %[lspact]\n"
        "str r1, [r0]\n"
        "bl rtos_port_first_task\n"
        "ldmia r0!, {r1, r2, r4-r11, lr}\n"
        "msr psplim, r2\n"
        "msr psp, r0\n"
        "mov r1, #0\n"
        "msr basepri, r1\n"
        "isb\n"
        "bx lr\n"
        ".ltorg\n"
        :
        : [vtor] "i"(0xE000ED08u), [fpccr] "i"(0xE000EF34u), [lspact] "i"(FPU_FPCCR_LSPACT));
}

void rtos_port_start_scheduler(void) {
    // The switch and the tick are the least urgent exceptions; SVC keeps its reset level 0, above
    // the mask of the critical section the kernel starts in.
    SCB->SHPR[CORTEX_EXC_PENDSV - 4] = (uint8_t)kLeastUrgentPriority;
    SCB->SHPR[CORTEX_EXC_SYSTICK - 4] = (uint8_t)kLeastUrgentPriority;
    SCB->SHPR[CORTEX_EXC_SVC - 4] = 0;
    FPU->FPCCR |= FPU_FPCCR_ASPEN | FPU_FPCCR_LSPEN;

    SysTick->CTRL = 0;
    SysTick->LOAD = rtos_port_core_clock_hz() / RTOS_TICK_HZ - 1;
    SysTick->VAL = 0;
    SysTick->CTRL = SYSTICK_CTRL_CLKSOURCE_CORE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;

    cortex_dsb();
    cortex_isb();
    __asm volatile("svc 0" ::: "memory");
    // SVC never comes back: the reset context is abandoned to the first task.
}

void rtos_port_idle_wait(void) {
    cortex_dsb();
    cortex_wfi();
    cortex_isb();
}
