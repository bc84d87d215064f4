// Tasks: creation in caller storage, deletion, suspension, priorities, delays.
#include "kernel_internal.h"
#include "port.h"

#include <string.h>

#define RTOS_STACK_FILL 0xA5A5A5A5u

static_assert(sizeof(RtosTcb) <= sizeof(RtosStaticTask), "task control block storage too small");

static void rtos_task_entry(RtosTcb* tcb) {
    tcb->function(tcb->context);
    // A task function must delete its task instead of returning.
    RTOS_ASSERT(false);
}

RtosTask* rtos_task_create_static(
    RtosTaskFunction function,
    const char* name,
    uint32_t stack_words,
    void* context,
    uint32_t priority,
    uint32_t* stack,
    RtosStaticTask* storage) {
    if (!function || !stack || !storage || stack_words == 0 || priority >= RTOS_PRIORITY_COUNT)
        return NULL;
    RtosTcb* tcb = (RtosTcb*)storage;
    memset(tcb, 0, sizeof(*tcb));
    tcb->magic = RTOS_TCB_MAGIC;
    tcb->priority = tcb->base_priority = (uint8_t)priority;
    tcb->stack = stack;
    tcb->stack_words = stack_words;
    tcb->function = function;
    tcb->context = context;
    rtos_list_item_init(&tcb->state_item, tcb);
    rtos_list_item_init(&tcb->event_item, tcb);
    if (name) {
        strncpy(tcb->name, name, RTOS_TASK_NAME_LEN - 1);
    }
    for (uint32_t i = 0; i < stack_words; i++)
        stack[i] = RTOS_STACK_FILL;
    rtos_port_task_init(tcb, rtos_task_entry);

    rtos_port_critical_enter();
    rtos_ready_add(tcb);
    bool preempt = rtos_kernel.started && tcb->priority > rtos_kernel.current->priority;
    rtos_yield_if(preempt, NULL);
    rtos_port_critical_exit();
    return (RtosTask*)tcb;
}

void rtos_task_delete(RtosTask* task) {
    RtosTcb* tcb = rtos_tcb(task);
    rtos_port_critical_enter();
    rtos_list_remove(&tcb->state_item);
    rtos_list_remove(&tcb->event_item);
    tcb->state = RtosTaskStateDeleted;
    tcb->magic = 0;
    bool self = tcb == rtos_kernel.current;
    if (self) {
        RTOS_ASSERT(rtos_kernel.suspend_depth == 0);
        rtos_port_yield(); // the port retires the context once it has switched away
    } else {
        rtos_port_task_destroy(tcb);
    }
    rtos_port_critical_exit();
}

void rtos_task_suspend_self(void) {
    RtosTcb* tcb = rtos_kernel.current;
    rtos_port_critical_enter();
    RTOS_ASSERT(rtos_kernel.suspend_depth == 0 && !rtos_port_in_isr());
    rtos_list_remove(&tcb->state_item);
    rtos_list_remove(&tcb->event_item);
    tcb->state = RtosTaskStateSuspended;
    rtos_list_push_back(&rtos_kernel.suspended, &tcb->state_item);
    rtos_port_yield();
    rtos_port_critical_exit();
}

void rtos_task_resume(RtosTask* task) {
    RtosTcb* tcb = rtos_tcb(task);
    rtos_port_critical_enter();
    if (tcb->state == RtosTaskStateSuspended)
        rtos_yield_if(rtos_wake(tcb), NULL);
    rtos_port_critical_exit();
}

void rtos_task_set_priority(RtosTask* task, uint32_t priority) {
    RtosTcb* tcb = rtos_tcb(task);
    RTOS_ASSERT(priority < RTOS_PRIORITY_COUNT);
    rtos_port_critical_enter();
    // While a mutex lends this task a higher priority, only the base changes now.
    bool inherited = tcb->priority != tcb->base_priority;
    tcb->base_priority = (uint8_t)priority;
    if (!inherited || priority > tcb->priority) {
        uint32_t old = tcb->priority;
        rtos_priority_set(tcb, priority);
        bool lowered_self = tcb == rtos_kernel.current && priority < old;
        bool raised_other = tcb != rtos_kernel.current && tcb->state == RtosTaskStateReady &&
                            rtos_kernel.current && priority > rtos_kernel.current->priority;
        rtos_yield_if(rtos_kernel.started && (lowered_self || raised_other), NULL);
    }
    rtos_port_critical_exit();
}

uint32_t rtos_task_get_priority(RtosTask* task) {
    return rtos_tcb(task)->priority;
}

void rtos_task_delay(RtosTick ticks) {
    if (ticks == 0) {
        rtos_task_yield();
        return;
    }
    rtos_port_critical_enter();
    rtos_block_current(NULL, ticks);
    rtos_port_critical_exit();
}

void rtos_task_yield(void) {
    rtos_port_critical_enter();
    rtos_kernel.rotate_pending = true;
    rtos_port_yield();
    rtos_port_critical_exit();
}

RtosTask* rtos_task_get_current(void) {
    return (RtosTask*)rtos_kernel.current;
}

RtosTask* rtos_task_get_idle(void) {
    return (RtosTask*)rtos_kernel.idle;
}

RtosTask* rtos_task_get_timer_task(void) {
    return (RtosTask*)rtos_kernel.timer_task;
}

const char* rtos_task_get_name(RtosTask* task) {
    return rtos_tcb(task)->name;
}

uint32_t rtos_task_get_stack_high_water_mark(RtosTask* task) {
    RtosTcb* tcb = rtos_tcb(task);
    // Stacks grow down: untouched fill words remain at the low end.
    uint32_t free_words = 0;
    while (free_words < tcb->stack_words && tcb->stack[free_words] == RTOS_STACK_FILL)
        free_words++;
    return free_words;
}

uint32_t* rtos_task_get_stack_start(RtosTask* task) {
    return rtos_tcb(task)->stack;
}

void* rtos_task_get_tls(RtosTask* task, uint32_t index) {
    RtosTcb* tcb = rtos_tcb(task);
    RTOS_ASSERT(index < RTOS_TLS_SLOTS);
    return tcb->tls[index];
}

void rtos_task_set_tls(RtosTask* task, uint32_t index, void* value) {
    RtosTcb* tcb = rtos_tcb(task);
    RTOS_ASSERT(index < RTOS_TLS_SLOTS);
    tcb->tls[index] = value;
}
