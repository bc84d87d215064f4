#pragma once
// Kernel state shared by the kernel's files. Nothing outside platform/rtos/ includes this.

#include "list.h"
#include "rtos.h"

#define RTOS_TCB_MAGIC 0x7CB0A5E1u
#define RTOS_QUEUE_MAGIC 0x0E0E5A1Du
#define RTOS_EVENT_GROUP_MAGIC 0xE6E6B175u
#define RTOS_STREAM_MAGIC 0x57EA3B0Fu
#define RTOS_TIMER_MAGIC 0x7133E5A1u

#define RTOS_ASSERT(cond)                                                                          \
    do {                                                                                           \
        if (!(cond))                                                                               \
            rtos_hook_assert(__FILE__, __LINE__);                                                  \
    } while (0)

typedef enum {
    RtosTaskStateReady,
    RtosTaskStateBlocked, // waiting, with or without a time-out
    RtosTaskStateSuspended,
    RtosTaskStateDeleted,
} RtosTaskState;

typedef enum {
    RtosNotifyStateIdle = 0,
    RtosNotifyStateWaiting = 1,
    RtosNotifyStatePending = 2,
} RtosNotifyState;

struct RtosTcb {
    uint32_t magic;
    uint8_t priority; // effective, with inheritance
    uint8_t base_priority;
    uint8_t state;
    bool timed_out;          // the last block ended by time-out
    RtosListItem state_item; // in a ready list, the delayed list or the suspended list
    RtosListItem event_item; // in an object's list of waiters (value: urgency order)
    uint32_t* stack;
    uint32_t stack_words;
    uint32_t notify_value[RTOS_NOTIFY_SLOTS];
    uint8_t notify_state[RTOS_NOTIFY_SLOTS];
    uint8_t notify_wait_slot;
    uint16_t mutexes_held;
    void* tls[RTOS_TLS_SLOTS];
    RtosTaskFunction function;
    void* context;
    uint32_t event_bits; // event group wait: wanted bits in, bits seen out
    uint8_t event_flags;
    char name[RTOS_TASK_NAME_LEN];
    void* port; // the port's context of this task
};

struct RtosKernel {
    RtosTcb* current;
    RtosList ready[RTOS_PRIORITY_COUNT];
    RtosList delayed;       // ordered by wake tick
    RtosList suspended;     // blocked without time-out, or suspended
    RtosList pending_ready; // made ready by interrupts while the scheduler was suspended
    uint64_t tick;
    uint32_t pended_ticks;
    uint32_t suspend_depth;
    uint32_t top_ready_priority;
    bool started;
    bool yield_pending;  // a switch was due while the scheduler was suspended
    bool rotate_pending; // the running task gives way to its equals at the next switch
    RtosTcb* idle;
    RtosTcb* timer_task;
};

extern RtosKernel rtos_kernel;

static inline RtosTcb* rtos_tcb(RtosTask* task) {
    RtosTcb* tcb = task ? (RtosTcb*)task : rtos_kernel.current;
    RTOS_ASSERT(tcb && tcb->magic == RTOS_TCB_MAGIC);
    return tcb;
}

// Waiters are kept most urgent first.
static inline uint64_t rtos_urgency_key(uint32_t priority) {
    return RTOS_PRIORITY_COUNT - 1u - priority;
}

// All of these run inside a critical section.
void rtos_ready_add(RtosTcb* tcb);
// Blocks the running task until woken or `ticks` pass (RTOS_WAIT_FOREVER: no time-out); waiters
// may be NULL (notifications). The switch happens when the critical section is left.
void rtos_block_current(RtosList* waiters, RtosTick ticks);
// Wakes the most urgent waiter; true when it is more urgent than the running task.
bool rtos_wake_first(RtosList* waiters);
bool rtos_wake(RtosTcb* tcb);
// A switch the caller asked for: from a task at once (when the critical section ends), from an
// interrupt handler through *yield.
void rtos_yield_if(bool needed, bool* yield);
void rtos_priority_set(RtosTcb* tcb, uint32_t priority);
// Called by the port when a switch may happen: picks the task to run next.
void rtos_switch_context(void);
// True while some task waits with a time-out (used to tell an idle-for-ever system).
bool rtos_kernel_has_timeouts(void);

// Deadline bookkeeping for calls that wait in a loop.
typedef struct {
    uint64_t start;
    RtosTick timeout;
} RtosTimeout;
void rtos_timeout_begin(RtosTimeout* t, RtosTick timeout);
// Ticks left, 0 when expired; RTOS_WAIT_FOREVER stays so.
RtosTick rtos_timeout_left(const RtosTimeout* t);

// Timer task commands that come from interrupt handlers (event groups).
bool rtos_timer_pend_call_from_isr(
    void (*fn)(void*, uint32_t), void* arg, uint32_t value, bool* yield);
void rtos_timer_task_create(void);
