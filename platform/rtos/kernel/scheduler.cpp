// Scheduling: ready lists by priority, blocking with time-outs, the tick, suspension.
#include "kernel_internal.h"
#include "port.h"

// Zero-filled static storage is a valid empty kernel: every list starts empty.
RtosKernel rtos_kernel;

void rtos_ready_add(RtosTcb* tcb) {
    rtos_list_remove(&tcb->state_item);
    tcb->state = RtosTaskStateReady;
    rtos_list_push_back(&rtos_kernel.ready[tcb->priority], &tcb->state_item);
    if (tcb->priority > rtos_kernel.top_ready_priority)
        rtos_kernel.top_ready_priority = tcb->priority;
}

void rtos_block_current(RtosList* waiters, RtosTick ticks) {
    RtosTcb* tcb = rtos_kernel.current;
    // Blocking needs a task switch, which cannot happen in these states.
    RTOS_ASSERT(!rtos_port_in_isr());
    RTOS_ASSERT(rtos_kernel.suspend_depth == 0);
    RTOS_ASSERT(rtos_port_critical_nesting() == 1);
    rtos_list_remove(&tcb->state_item);
    tcb->state = RtosTaskStateBlocked;
    tcb->timed_out = false;
    if (waiters) {
        tcb->event_item.value = rtos_urgency_key(tcb->priority);
        rtos_list_insert_sorted(waiters, &tcb->event_item);
    }
    if (ticks == RTOS_WAIT_FOREVER) {
        rtos_list_push_back(&rtos_kernel.suspended, &tcb->state_item);
    } else {
        tcb->state_item.value = rtos_kernel.tick + ticks;
        rtos_list_insert_sorted(&rtos_kernel.delayed, &tcb->state_item);
    }
    rtos_port_yield();
}

bool rtos_wake(RtosTcb* tcb) {
    rtos_list_remove(&tcb->event_item);
    if (rtos_kernel.suspend_depth) {
        // The ready lists belong to the task that suspended the scheduler; resume_all moves it.
        rtos_list_remove(&tcb->state_item);
        tcb->state = RtosTaskStateReady;
        rtos_list_push_back(&rtos_kernel.pending_ready, &tcb->state_item);
    } else {
        rtos_ready_add(tcb);
    }
    return rtos_kernel.current && tcb->priority > rtos_kernel.current->priority;
}

bool rtos_wake_first(RtosList* waiters) {
    if (!waiters->head)
        return false;
    return rtos_wake((RtosTcb*)waiters->head->owner);
}

void rtos_yield_if(bool needed, bool* yield) {
    if (!needed)
        return;
    if (yield)
        *yield = true;
    else if (rtos_kernel.suspend_depth)
        rtos_kernel.yield_pending = true;
    else
        rtos_port_yield();
}

void rtos_priority_set(RtosTcb* tcb, uint32_t priority) {
    if (tcb->priority == priority)
        return;
    tcb->priority = (uint8_t)priority;
    if (tcb->state == RtosTaskStateReady && tcb->state_item.list != &rtos_kernel.pending_ready) {
        rtos_list_remove(&tcb->state_item);
        rtos_ready_add(tcb);
    }
    if (tcb->event_item.list) {
        RtosList* waiters = tcb->event_item.list;
        rtos_list_remove(&tcb->event_item);
        tcb->event_item.value = rtos_urgency_key(priority);
        rtos_list_insert_sorted(waiters, &tcb->event_item);
    }
}

void rtos_switch_context(void) {
    if (rtos_kernel.suspend_depth) {
        rtos_kernel.yield_pending = true;
        return;
    }
    RtosTcb* current = rtos_kernel.current;
    if (rtos_kernel.rotate_pending && current && current->state == RtosTaskStateReady) {
        RtosList* same = &rtos_kernel.ready[current->priority];
        rtos_list_remove(&current->state_item);
        rtos_list_push_back(same, &current->state_item);
    }
    rtos_kernel.rotate_pending = false;
    rtos_kernel.yield_pending = false;
    uint32_t p = rtos_kernel.top_ready_priority;
    while (p > 0 && !rtos_kernel.ready[p].head)
        p--;
    rtos_kernel.top_ready_priority = p;
    RTOS_ASSERT(rtos_kernel.ready[p].head); // the idle task is always ready
    RtosTcb* next = (RtosTcb*)rtos_kernel.ready[p].head->owner;
    rtos_kernel.current = next;
    if (next != current)
        rtos_hook_task_switched_in(next->stack);
}

static bool rtos_tick_advance(void) {
    bool switch_needed = false;
    rtos_kernel.tick++;
    RtosListItem* item;
    while ((item = rtos_kernel.delayed.head) && item->value <= rtos_kernel.tick) {
        RtosTcb* tcb = (RtosTcb*)item->owner;
        tcb->timed_out = true;
        if (rtos_wake(tcb))
            switch_needed = true;
    }
    RtosTcb* current = rtos_kernel.current;
    if (current && rtos_kernel.ready[current->priority].count > 1) {
        rtos_kernel.rotate_pending = true;
        switch_needed = true;
    }
    return switch_needed;
}

void rtos_tick_handler(void) {
    uint32_t mask = rtos_port_mask_from_isr();
    if (rtos_kernel.suspend_depth) {
        rtos_kernel.pended_ticks++;
    } else if (rtos_tick_advance()) {
        rtos_port_yield();
    }
    rtos_port_unmask_from_isr(mask);
}

void rtos_tick_step(RtosTick ticks) {
    RTOS_ASSERT(rtos_kernel.started);
    if (rtos_kernel.suspend_depth) {
        rtos_kernel.pended_ticks += ticks;
        return;
    }
    bool switch_needed = false;
    for (RtosTick i = 0; i < ticks; i++) {
        if (rtos_tick_advance())
            switch_needed = true;
    }
    if (switch_needed)
        rtos_port_yield();
}

bool rtos_kernel_has_timeouts(void) {
    return rtos_kernel.delayed.count != 0 || rtos_kernel.pended_ticks != 0;
}

void rtos_timeout_begin(RtosTimeout* t, RtosTick timeout) {
    t->start = rtos_kernel.tick;
    t->timeout = timeout;
}

RtosTick rtos_timeout_left(const RtosTimeout* t) {
    if (t->timeout == RTOS_WAIT_FOREVER)
        return RTOS_WAIT_FOREVER;
    uint64_t elapsed = rtos_kernel.tick - t->start;
    return elapsed >= t->timeout ? 0 : (RtosTick)(t->timeout - elapsed);
}

// ---- Public scheduler calls ---------------------------------------------------------------------

static void rtos_idle_task(void* context) {
    (void)context;
    for (;;) {
        // Equal-priority tasks get the CPU before the idle task sleeps.
        if (rtos_kernel.ready[0].count > 1)
            rtos_task_yield();
        rtos_port_critical_enter();
        uint64_t next_wake = rtos_kernel.delayed.head ? rtos_kernel.delayed.head->value : 0;
        uint64_t now = rtos_kernel.tick;
        rtos_port_critical_exit();
        if (next_wake && next_wake >= now + 4)
            rtos_hook_tickless_idle((RtosTick)(next_wake - now));
        rtos_port_idle_wait();
    }
}

void rtos_scheduler_start(void) {
    RtosStaticTask* tcb;
    uint32_t* stack;
    uint32_t words;
    rtos_hook_get_idle_task_memory(&tcb, &stack, &words);
    rtos_kernel.idle =
        (RtosTcb*)rtos_task_create_static(rtos_idle_task, "(-_-)", words, NULL, 0, stack, tcb);
    RTOS_ASSERT(rtos_kernel.idle);
    rtos_timer_task_create();
    rtos_port_critical_enter();
    rtos_kernel.started = true;
    rtos_kernel.current = NULL;
    rtos_switch_context();
    rtos_port_start_scheduler();
}

RtosSchedulerState rtos_scheduler_get_state(void) {
    if (!rtos_kernel.started)
        return RtosSchedulerStateNotStarted;
    return rtos_kernel.suspend_depth ? RtosSchedulerStateSuspended : RtosSchedulerStateRunning;
}

void rtos_scheduler_suspend_all(void) {
    rtos_kernel.suspend_depth++;
}

bool rtos_scheduler_resume_all(void) {
    RTOS_ASSERT(rtos_kernel.suspend_depth > 0);
    bool switch_needed = false;
    rtos_port_critical_enter();
    if (--rtos_kernel.suspend_depth == 0 && rtos_kernel.started) {
        RtosListItem* item;
        while ((item = rtos_kernel.pending_ready.head)) {
            RtosTcb* tcb = (RtosTcb*)item->owner;
            rtos_ready_add(tcb);
            if (tcb->priority > rtos_kernel.current->priority)
                switch_needed = true;
        }
        while (rtos_kernel.pended_ticks) {
            rtos_kernel.pended_ticks--;
            if (rtos_tick_advance())
                switch_needed = true;
        }
        if (rtos_kernel.yield_pending)
            switch_needed = true;
        if (switch_needed)
            rtos_port_yield();
    }
    rtos_port_critical_exit();
    return switch_needed;
}

void rtos_critical_enter(void) {
    rtos_port_critical_enter();
}

void rtos_critical_exit(void) {
    rtos_port_critical_exit();
}

uint32_t rtos_interrupt_mask_from_isr(void) {
    return rtos_port_mask_from_isr();
}

void rtos_interrupt_unmask_from_isr(uint32_t previous) {
    rtos_port_unmask_from_isr(previous);
}

void rtos_yield_from_isr(bool yield) {
    if (yield)
        rtos_port_yield();
}

RtosTick rtos_tick_get(void) {
    return (RtosTick)rtos_kernel.tick;
}

RtosTick rtos_tick_get_from_isr(void) {
    return (RtosTick)rtos_kernel.tick;
}
