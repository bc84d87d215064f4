// Direct-to-task notifications: RTOS_NOTIFY_SLOTS value/state pairs per task.
#include "kernel_internal.h"
#include "port.h"

static bool rtos_notify_apply(
    RtosTcb* tcb, uint32_t slot, uint32_t value, RtosNotifyAction action, uint32_t* previous) {
    RTOS_ASSERT(slot < RTOS_NOTIFY_SLOTS);
    if (previous)
        *previous = tcb->notify_value[slot];
    if (action == RtosNotifyActionSetBits)
        tcb->notify_value[slot] |= value;
    bool was_waiting = tcb->notify_state[slot] == RtosNotifyStateWaiting;
    tcb->notify_state[slot] = RtosNotifyStatePending;
    if (was_waiting && tcb->notify_wait_slot == slot && tcb->state == RtosTaskStateBlocked)
        return rtos_wake(tcb);
    return false;
}

bool rtos_task_notify(
    RtosTask* task, uint32_t slot, uint32_t value, RtosNotifyAction action, uint32_t* previous) {
    RtosTcb* tcb = rtos_tcb(task);
    rtos_port_critical_enter();
    rtos_yield_if(rtos_notify_apply(tcb, slot, value, action, previous), NULL);
    rtos_port_critical_exit();
    return true;
}

bool rtos_task_notify_from_isr(
    RtosTask* task,
    uint32_t slot,
    uint32_t value,
    RtosNotifyAction action,
    uint32_t* previous,
    bool* yield) {
    RtosTcb* tcb = rtos_tcb(task);
    uint32_t mask = rtos_port_mask_from_isr();
    bool woke_urgent = rtos_notify_apply(tcb, slot, value, action, previous);
    rtos_port_unmask_from_isr(mask);
    if (woke_urgent && yield)
        *yield = true;
    return true;
}

bool rtos_task_notify_wait(
    uint32_t slot,
    uint32_t clear_on_entry,
    uint32_t clear_on_exit,
    uint32_t* value,
    RtosTick timeout) {
    RTOS_ASSERT(slot < RTOS_NOTIFY_SLOTS);
    RtosTcb* tcb = rtos_kernel.current;
    rtos_port_critical_enter();
    if (tcb->notify_state[slot] != RtosNotifyStatePending) {
        tcb->notify_value[slot] &= ~clear_on_entry;
        if (timeout != 0) {
            tcb->notify_state[slot] = RtosNotifyStateWaiting;
            tcb->notify_wait_slot = (uint8_t)slot;
            rtos_block_current(NULL, timeout);
        }
    }
    rtos_port_critical_exit();

    rtos_port_critical_enter();
    bool received = tcb->notify_state[slot] == RtosNotifyStatePending;
    if (value)
        *value = tcb->notify_value[slot];
    if (received)
        tcb->notify_value[slot] &= ~clear_on_exit;
    tcb->notify_state[slot] = RtosNotifyStateIdle;
    rtos_port_critical_exit();
    return received;
}

bool rtos_task_notify_clear_state(RtosTask* task, uint32_t slot) {
    RtosTcb* tcb = rtos_tcb(task);
    RTOS_ASSERT(slot < RTOS_NOTIFY_SLOTS);
    rtos_port_critical_enter();
    bool was_pending = tcb->notify_state[slot] == RtosNotifyStatePending;
    if (was_pending)
        tcb->notify_state[slot] = RtosNotifyStateIdle;
    rtos_port_critical_exit();
    return was_pending;
}

uint32_t rtos_task_notify_clear_bits(RtosTask* task, uint32_t slot, uint32_t bits) {
    RtosTcb* tcb = rtos_tcb(task);
    RTOS_ASSERT(slot < RTOS_NOTIFY_SLOTS);
    rtos_port_critical_enter();
    uint32_t before = tcb->notify_value[slot];
    tcb->notify_value[slot] &= ~bits;
    rtos_port_critical_exit();
    return before;
}
