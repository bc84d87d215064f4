// Event groups: 24 bits that tasks wait on (any or all, optionally cleared on the way out).
#include "kernel_internal.h"
#include "port.h"

#include <string.h>

#define RTOS_EVENT_BITS_MASK 0x00FFFFFFu
#define RTOS_EVENT_WAIT_ALL 0x01u
#define RTOS_EVENT_CLEAR 0x02u

typedef struct {
    uint32_t magic;
    uint32_t bits;
    RtosList waiters;
} RtosEventGroupCb;

static_assert(
    sizeof(RtosEventGroupCb) <= sizeof(RtosStaticEventGroup), "event group storage too small");

static RtosEventGroupCb* rtos_event_group_cb(RtosEventGroup* group) {
    RtosEventGroupCb* g = (RtosEventGroupCb*)group;
    RTOS_ASSERT(g && g->magic == RTOS_EVENT_GROUP_MAGIC);
    return g;
}

static bool rtos_event_satisfied(uint32_t bits, uint32_t wanted, bool all) {
    return all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

RtosEventGroup* rtos_event_group_create_static(RtosStaticEventGroup* storage) {
    if (!storage)
        return NULL;
    RtosEventGroupCb* g = (RtosEventGroupCb*)storage;
    memset(g, 0, sizeof(*g));
    g->magic = RTOS_EVENT_GROUP_MAGIC;
    return (RtosEventGroup*)g;
}

void rtos_event_group_delete(RtosEventGroup* group) {
    RtosEventGroupCb* g = rtos_event_group_cb(group);
    RTOS_ASSERT(g->waiters.count == 0);
    g->magic = 0;
}

uint32_t rtos_event_group_set_bits(RtosEventGroup* group, uint32_t bits) {
    RtosEventGroupCb* g = rtos_event_group_cb(group);
    RTOS_ASSERT((bits & ~RTOS_EVENT_BITS_MASK) == 0);
    rtos_port_critical_enter();
    g->bits |= bits;
    uint32_t clear = 0;
    bool switch_needed = false;
    RtosListItem* item = g->waiters.head;
    while (item) {
        RtosListItem* next = item->next;
        RtosTcb* tcb = (RtosTcb*)item->owner;
        if (rtos_event_satisfied(
                g->bits, tcb->event_bits, tcb->event_flags & RTOS_EVENT_WAIT_ALL)) {
            if (tcb->event_flags & RTOS_EVENT_CLEAR)
                clear |= tcb->event_bits;
            // The waiter sees the bits as they were when its condition held, before clearing.
            tcb->event_bits = g->bits;
            if (rtos_wake(tcb))
                switch_needed = true;
        }
        item = next;
    }
    g->bits &= ~clear;
    uint32_t result = g->bits;
    rtos_yield_if(switch_needed, NULL);
    rtos_port_critical_exit();
    return result;
}

uint32_t rtos_event_group_clear_bits(RtosEventGroup* group, uint32_t bits) {
    RtosEventGroupCb* g = rtos_event_group_cb(group);
    RTOS_ASSERT((bits & ~RTOS_EVENT_BITS_MASK) == 0);
    rtos_port_critical_enter();
    uint32_t before = g->bits;
    g->bits &= ~bits;
    rtos_port_critical_exit();
    return before;
}

uint32_t rtos_event_group_get_bits(RtosEventGroup* group) {
    return rtos_event_group_cb(group)->bits;
}

uint32_t rtos_event_group_get_bits_from_isr(RtosEventGroup* group) {
    return rtos_event_group_cb(group)->bits;
}

static void rtos_event_group_deferred_set(void* group, uint32_t bits) {
    rtos_event_group_set_bits((RtosEventGroup*)group, bits);
}

static void rtos_event_group_deferred_clear(void* group, uint32_t bits) {
    rtos_event_group_clear_bits((RtosEventGroup*)group, bits);
}

// Walking the waiters takes unbounded time, so interrupt handlers leave it to the timer task.
bool rtos_event_group_set_bits_from_isr(RtosEventGroup* group, uint32_t bits, bool* yield) {
    rtos_event_group_cb(group);
    return rtos_timer_pend_call_from_isr(rtos_event_group_deferred_set, group, bits, yield);
}

bool rtos_event_group_clear_bits_from_isr(RtosEventGroup* group, uint32_t bits) {
    rtos_event_group_cb(group);
    bool yield = false;
    bool queued =
        rtos_timer_pend_call_from_isr(rtos_event_group_deferred_clear, group, bits, &yield);
    rtos_yield_from_isr(yield);
    return queued;
}

uint32_t rtos_event_group_wait_bits(
    RtosEventGroup* group, uint32_t bits, bool clear_on_exit, bool wait_all, RtosTick timeout) {
    RtosEventGroupCb* g = rtos_event_group_cb(group);
    RTOS_ASSERT(bits != 0 && (bits & ~RTOS_EVENT_BITS_MASK) == 0);
    RtosTcb* tcb = rtos_kernel.current;
    rtos_port_critical_enter();
    uint32_t result = g->bits;
    if (rtos_event_satisfied(result, bits, wait_all)) {
        if (clear_on_exit)
            g->bits &= ~bits;
        rtos_port_critical_exit();
        return result;
    }
    if (timeout == 0) {
        rtos_port_critical_exit();
        return result;
    }
    tcb->event_bits = bits;
    tcb->event_flags =
        (uint8_t)((wait_all ? RTOS_EVENT_WAIT_ALL : 0) | (clear_on_exit ? RTOS_EVENT_CLEAR : 0));
    rtos_block_current(&g->waiters, timeout);
    rtos_port_critical_exit();

    rtos_port_critical_enter();
    if (!tcb->timed_out) {
        result = tcb->event_bits;
    } else {
        result = g->bits;
        if (rtos_event_satisfied(result, bits, wait_all) && clear_on_exit)
            g->bits &= ~bits;
    }
    rtos_port_critical_exit();
    return result;
}
