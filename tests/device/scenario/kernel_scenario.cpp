// The kernel scenario. Each step is arranged so that the order of its log lines follows from
// priorities and delays alone, never from how fast a board runs, so that every board logs the
// same lines (ticks aside). Lines under "Figures" carry board-specific numbers.
#include "kernel_scenario.h"
#include "scenario_board.h"

#include <kova/core/check.h>
#include <kova/core/critical.h>
#include <kova/core/log.h>
#include <kova/core/memmgr.h>
#include <kova/core/message_queue.h>
#include <kova/core/mutex.h>
#include <kova/core/semaphore.h>
#include <kova/core/thread.h>

#include <rtos.h>

#include <errno.h>

#define TAG "Scenario"
#define FIGURES "Figures"
// The C library's error number is each thread's own on the device; the simulated board's port
// leaves it shared among threads (the host's), so these lines are the device's alone.
#define ERRNO_TAG "Errno"
#define SCENARIO_STACK 2048u

static void scenario_log_stack(const char* name, RtosTask* task) {
    KOVA_LOG_I(
        FIGURES,
        "%s stack never used: %lu bytes",
        name,
        (unsigned long)rtos_task_get_stack_high_water_mark(task) * 4);
}

// Every thread of the scenario reports its stack's high-water mark as its last act.
static void scenario_log_own_stack(void) {
    scenario_log_stack(rtos_task_get_name(NULL), NULL);
}

static KovaThread* scenario_spawn(
    const char* name, KovaThreadPriority priority, KovaThreadCallback body, void* context) {
    KovaThread* thread = kova_thread_alloc_ex(name, SCENARIO_STACK, body, context);
    kova_thread_set_priority(thread, priority);
    kova_thread_start(thread);
    return thread;
}

static void scenario_finish(KovaThread* thread) {
    kova_check(kova_thread_join(thread));
    kova_thread_free(thread);
}

// ---- Priorities and a queue --------------------------------------------------------------------

static int32_t scenario_consumer(void* context) {
    KovaMessageQueue* queue = (KovaMessageQueue*)context;
    uint32_t value;
    do {
        kova_check(kova_message_queue_get(queue, &value, KovaWaitForever) == KovaStatusOk);
        KOVA_LOG_I(TAG, "Consumer got %lu", (unsigned long)value);
    } while (value != 0);
    scenario_log_own_stack();
    return 0;
}

static int32_t scenario_lowly(void* context) {
    KOVA_LOG_I(TAG, "Lowly runs once the others wait");
    scenario_log_own_stack();
    return 0;
}

static void scenario_queue(void) {
    KovaMessageQueue* queue = kova_message_queue_alloc(4, sizeof(uint32_t));
    // The consumer is more urgent: each message is taken before the next one is sent.
    KovaThread* consumer =
        scenario_spawn("Consumer", KovaThreadPriorityHigh, scenario_consumer, queue);
    KovaThread* lowly = scenario_spawn("Lowly", KovaThreadPriorityLow, scenario_lowly, NULL);
    static const uint32_t values[] = {1, 2, 3, 0};
    for (uint32_t value : values) {
        kova_check(kova_message_queue_put(queue, &value, KovaWaitForever) == KovaStatusOk);
    }
    KOVA_LOG_I(TAG, "Queue drained: %lu left", (unsigned long)kova_message_queue_get_count(queue));
    scenario_finish(consumer);
    scenario_finish(lowly);
}

// ---- Delays ------------------------------------------------------------------------------------

static int32_t scenario_sleeper(void* context) {
    uint32_t ms = (uint32_t)(uintptr_t)context;
    uint32_t start = kova_get_tick();
    errno = (int)ms;
    kova_delay_ms(ms);
    uint32_t slept = kova_get_tick() - start;
    KOVA_LOG_I(TAG, "Slept %lu ms: %s", (unsigned long)ms, slept >= ms ? "on time" : "too short");
    KOVA_LOG_I(
        ERRNO_TAG,
        "%s kept its errno: %s",
        rtos_task_get_name(NULL),
        errno == (int)ms ? "yes" : "no");
    scenario_log_own_stack();
    return 0;
}

static void scenario_delays(void) {
    KovaThread* longer =
        scenario_spawn("Sleep30", KovaThreadPriorityNormal, scenario_sleeper, (void*)30);
    KovaThread* shorter =
        scenario_spawn("Sleep10", KovaThreadPriorityNormal, scenario_sleeper, (void*)10);
    scenario_finish(longer);
    scenario_finish(shorter);
}

// ---- A mutex lends its holder the waiter's priority --------------------------------------------

typedef struct {
    KovaMutex* mutex;
    KovaSemaphore* go;
} ScenarioMutex;

static int32_t scenario_holder(void* context) {
    ScenarioMutex* m = (ScenarioMutex*)context;
    kova_check(kova_mutex_acquire(m->mutex, KovaWaitForever) == KovaStatusOk);
    KOVA_LOG_I(TAG, "Holder has the mutex");
    kova_check(kova_semaphore_acquire(m->go, KovaWaitForever) == KovaStatusOk);
    KOVA_LOG_I(TAG, "Holder runs at priority %lu", (unsigned long)rtos_task_get_priority(NULL));
    kova_check(kova_mutex_release(m->mutex) == KovaStatusOk);
    KOVA_LOG_I(TAG, "Holder is back at priority %lu", (unsigned long)rtos_task_get_priority(NULL));
    scenario_log_own_stack();
    return 0;
}

static int32_t scenario_waiter(void* context) {
    ScenarioMutex* m = (ScenarioMutex*)context;
    KOVA_LOG_I(TAG, "Waiter wants the mutex");
    kova_check(kova_mutex_acquire(m->mutex, KovaWaitForever) == KovaStatusOk);
    KOVA_LOG_I(TAG, "Waiter got the mutex");
    kova_check(kova_mutex_release(m->mutex) == KovaStatusOk);
    scenario_log_own_stack();
    return 0;
}

static void scenario_mutex(void) {
    ScenarioMutex m = {kova_mutex_alloc(KovaMutexTypeNormal), kova_semaphore_alloc(1, 0)};
    KovaThread* holder = scenario_spawn("Holder", KovaThreadPriorityLow, scenario_holder, &m);
    // The holder is less urgent: it takes the mutex only once this thread waits.
    kova_delay_ms(1);
    KovaThread* waiter = scenario_spawn("Waiter", KovaThreadPriorityHigh, scenario_waiter, &m);
    KOVA_LOG_I(
        TAG,
        "Holder priority while the waiter waits: %lu",
        (unsigned long)rtos_task_get_priority((RtosTask*)holder));
    // The holder, lent High, runs at once and hands the mutex over before this thread goes on.
    kova_check(kova_semaphore_release(m.go) == KovaStatusOk);
    KOVA_LOG_I(TAG, "Mutex handed over");
    scenario_finish(waiter);
    scenario_finish(holder);
    kova_mutex_free(m.mutex);
}

// ---- A timer interrupt releases a semaphore ----------------------------------------------------

static void scenario_timer_isr(void* context) {
    kova_semaphore_release((KovaSemaphore*)context);
}

static void scenario_timer(void) {
    KovaSemaphore* ticks = kova_semaphore_alloc(16, 0);
    scenario_board_timer_start(2, scenario_timer_isr, ticks);
    for (uint32_t n = 1; n <= 3; n++) {
        kova_check(kova_semaphore_acquire(ticks, 1000) == KovaStatusOk);
        KOVA_LOG_I(TAG, "Timer interrupt released the semaphore (%lu)", (unsigned long)n);
    }
    scenario_board_timer_stop();
}

// ---- Critical sections mask the kernel's levels only ---------------------------------------

static void scenario_count_isr(void* context) {
    volatile uint32_t* count = (volatile uint32_t*)context;
    *count = *count + 1;
}

static void scenario_critical(void) {
    volatile uint32_t urgent = 0, kernel = 0;
    scenario_board_irq_attach(ScenarioIrqUrgent, scenario_count_isr, (void*)&urgent);
    scenario_board_irq_attach(ScenarioIrqKernel, scenario_count_isr, (void*)&kernel);
    KOVA_CRITICAL_ENTER();
    scenario_board_irq_raise(ScenarioIrqUrgent);
    scenario_board_irq_raise(ScenarioIrqKernel);
    uint32_t urgent_inside = urgent, kernel_inside = kernel;
    KOVA_CRITICAL_EXIT();
    KOVA_LOG_I(
        TAG,
        "In a critical section level 4 ran %lu times, level 10 %lu times",
        (unsigned long)urgent_inside,
        (unsigned long)kernel_inside);
    KOVA_LOG_I(TAG, "After it level 10 ran %lu times", (unsigned long)kernel);
    scenario_board_irq_detach(ScenarioIrqUrgent);
    scenario_board_irq_detach(ScenarioIrqKernel);
}

// ---- Floating-point registers across task switches ---------------------------------------------

typedef struct {
    KovaSemaphore* wake;
    volatile uint32_t released;
    uint32_t changed;
} ScenarioFpu;

static int32_t scenario_fpu_hold(void* context) {
    ScenarioFpu* f = (ScenarioFpu*)context;
    f->changed = scenario_board_fpu_hold(&f->released, 0x3F800000u);
    scenario_log_own_stack();
    return 0;
}

// Runs with the scrambler's values in its registers: the holder may look now, and does so while
// this thread sleeps, its values part of its saved context.
static void scenario_fpu_release(void* context) {
    ScenarioFpu* f = (ScenarioFpu*)context;
    f->released = 1;
    kova_delay_ms(2);
}

// Woken by the timer interrupt while the holder has its registers live: it runs in between and
// leaves other values in every floating-point register.
static int32_t scenario_fpu_scramble(void* context) {
    ScenarioFpu* f = (ScenarioFpu*)context;
    kova_check(kova_semaphore_acquire(f->wake, KovaWaitForever) == KovaStatusOk);
    scenario_board_fpu_scramble(0x40490FDBu, scenario_fpu_release, f);
    scenario_log_own_stack();
    return 0;
}

static void scenario_fpu(void) {
    ScenarioFpu f = {kova_semaphore_alloc(1, 0), 0, 0};
    KovaThread* scramble =
        scenario_spawn("FpuScramble", KovaThreadPriorityHigh, scenario_fpu_scramble, &f);
    KovaThread* hold = scenario_spawn("FpuHold", KovaThreadPriorityNormal, scenario_fpu_hold, &f);
    scenario_board_timer_start(5, scenario_timer_isr, f.wake);
    scenario_finish(hold);
    scenario_board_timer_stop();
    scenario_finish(scramble);
    if (f.changed == 0) {
        KOVA_LOG_I(TAG, "Floating-point registers kept across switches");
    } else {
        KOVA_LOG_E(TAG, "Floating-point registers lost: %lu changed", (unsigned long)f.changed);
    }
}

// ---- Endings -----------------------------------------------------------------------------------

// Never ends on purpose: the stack limit stops it.
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) static uint32_t scenario_recurse(uint32_t depth) {
    volatile uint8_t frame[64];
    frame[0] = (uint8_t)depth;
    return scenario_recurse(depth + 1) + frame[0];
}

static int32_t scenario_overflow(void* context) {
    return (int32_t)scenario_recurse(0);
}

void kernel_scenario_run(KernelScenarioEnd end) {
    KOVA_LOG_I(TAG, "Start");
    KOVA_LOG_I(
        FIGURES,
        "heap free after boot %lu of %lu bytes",
        (unsigned long)xPortGetFreeHeapSize(),
        (unsigned long)xPortGetTotalHeapSize());
    scenario_queue();
    scenario_delays();
    scenario_mutex();
    scenario_timer();
    scenario_critical();
    scenario_fpu();

    scenario_log_stack("(-_-)", rtos_task_get_idle());
    scenario_log_stack("TimersSrv", rtos_task_get_timer_task());
    scenario_log_own_stack();
    KOVA_LOG_I(
        FIGURES,
        "heap free %lu of %lu bytes, least ever %lu",
        (unsigned long)xPortGetFreeHeapSize(),
        (unsigned long)xPortGetTotalHeapSize(),
        (unsigned long)xPortGetMinimumEverFreeHeapSize());

    if (end == KernelScenarioEndOverflow) {
        KOVA_LOG_I(TAG, "Overflowing a stack");
        scenario_spawn("Overflow", KovaThreadPriorityHigh, scenario_overflow, NULL);
    }
    KOVA_LOG_I(TAG, "Crashing with known registers");
    scenario_board_crash_with_registers();
}
