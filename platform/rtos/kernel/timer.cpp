// Software timers, run by the timer task "TimersSrv". Callers hand it commands through its queue;
// a command counts from the tick at which it was issued, not from when the task gets to it.
#include "kernel_internal.h"
#include "port.h"

#include <string.h>

typedef struct {
    uint32_t magic;
    bool auto_reload;
    RtosTick period;
    void* id;
    RtosTimerCallback callback;
    const char* name;
    RtosListItem item; // in the active list, value = expiry tick
} RtosTimerCb;

static_assert(sizeof(RtosTimerCb) <= sizeof(RtosStaticTimer), "timer storage too small");

typedef enum {
    RtosTimerCommandStart,
    RtosTimerCommandChangePeriod,
    RtosTimerCommandStop,
    RtosTimerCommandCall,
} RtosTimerCommandType;

typedef struct {
    uint32_t type;
    uint32_t value; // period, or the argument of a call
    uint64_t issued;
    RtosTimerCb* timer;
    void (*function)(void*, uint32_t);
    void* argument;
} RtosTimerCommand;

static RtosStaticQueue rtos_timer_queue_cb;
static uint8_t rtos_timer_queue_storage[RTOS_TIMER_QUEUE_LENGTH * sizeof(RtosTimerCommand)];
static RtosQueue* rtos_timer_queue;
static RtosList rtos_timer_active;

static void rtos_timer_queue_ensure(void) {
    if (rtos_timer_queue)
        return;
    rtos_timer_queue = rtos_queue_create_static(
        RTOS_TIMER_QUEUE_LENGTH,
        sizeof(RtosTimerCommand),
        rtos_timer_queue_storage,
        &rtos_timer_queue_cb);
}

static RtosTimerCb* rtos_timer_cb(RtosTimer* timer) {
    RtosTimerCb* t = (RtosTimerCb*)timer;
    RTOS_ASSERT(t && t->magic == RTOS_TIMER_MAGIC);
    return t;
}

RtosTimer* rtos_timer_create_static(
    const char* name,
    RtosTick period,
    bool auto_reload,
    void* id,
    RtosTimerCallback callback,
    RtosStaticTimer* storage) {
    if (!storage || !callback || period == 0)
        return NULL;
    rtos_timer_queue_ensure();
    RtosTimerCb* t = (RtosTimerCb*)storage;
    memset(t, 0, sizeof(*t));
    t->magic = RTOS_TIMER_MAGIC;
    t->name = name;
    t->period = period;
    t->auto_reload = auto_reload;
    t->id = id;
    t->callback = callback;
    rtos_list_item_init(&t->item, t);
    return (RtosTimer*)t;
}

void* rtos_timer_get_id(RtosTimer* timer) {
    return rtos_timer_cb(timer)->id;
}

bool rtos_timer_is_active(RtosTimer* timer) {
    RtosTimerCb* t = rtos_timer_cb(timer);
    rtos_port_critical_enter();
    bool active = t->item.list != NULL;
    rtos_port_critical_exit();
    return active;
}

static bool
rtos_timer_send(RtosTimerCommandType type, RtosTimerCb* t, uint32_t value, RtosTick timeout) {
    RTOS_ASSERT(rtos_timer_queue);
    RtosTimerCommand command = {type, value, rtos_kernel.tick, t, NULL, NULL};
    // Before the scheduler runs, or while it is suspended, nobody could make room.
    if (rtos_scheduler_get_state() != RtosSchedulerStateRunning)
        timeout = 0;
    return rtos_queue_send(rtos_timer_queue, &command, timeout);
}

bool rtos_timer_start(RtosTimer* timer, RtosTick timeout) {
    RtosTimerCb* t = rtos_timer_cb(timer);
    return rtos_timer_send(RtosTimerCommandStart, t, t->period, timeout);
}

bool rtos_timer_change_period(RtosTimer* timer, RtosTick period, RtosTick timeout) {
    RTOS_ASSERT(period != 0);
    return rtos_timer_send(RtosTimerCommandChangePeriod, rtos_timer_cb(timer), period, timeout);
}

bool rtos_timer_stop(RtosTimer* timer, RtosTick timeout) {
    return rtos_timer_send(RtosTimerCommandStop, rtos_timer_cb(timer), 0, timeout);
}

bool rtos_timer_pend_call_from_isr(
    void (*fn)(void*, uint32_t), void* arg, uint32_t value, bool* yield) {
    RTOS_ASSERT(rtos_timer_queue);
    RtosTimerCommand command = {RtosTimerCommandCall, value, rtos_kernel.tick, NULL, fn, arg};
    return rtos_queue_send_from_isr(rtos_timer_queue, &command, yield);
}

static void rtos_timer_arm(RtosTimerCb* t, uint64_t expiry) {
    rtos_port_critical_enter();
    rtos_list_remove(&t->item);
    t->item.value = expiry;
    rtos_list_insert_sorted(&rtos_timer_active, &t->item);
    rtos_port_critical_exit();
}

static void rtos_timer_disarm(RtosTimerCb* t) {
    rtos_port_critical_enter();
    rtos_list_remove(&t->item);
    rtos_port_critical_exit();
}

static void rtos_timer_process(const RtosTimerCommand* c) {
    RtosTimerCb* t = c->timer;
    switch (c->type) {
    case RtosTimerCommandChangePeriod:
        t->period = c->value;
        rtos_timer_arm(t, c->issued + t->period);
        break;
    case RtosTimerCommandStart:
        rtos_timer_arm(t, c->issued + t->period);
        break;
    case RtosTimerCommandStop:
        rtos_timer_disarm(t);
        break;
    case RtosTimerCommandCall:
        c->function(c->argument, c->value);
        break;
    default:
        RTOS_ASSERT(false);
    }
}

// One expired timer per call, so that commands queued by its callback are seen in order.
static bool rtos_timer_fire_one(void) {
    rtos_port_critical_enter();
    RtosListItem* head = rtos_timer_active.head;
    if (!head || head->value > rtos_kernel.tick) {
        rtos_port_critical_exit();
        return false;
    }
    RtosTimerCb* t = (RtosTimerCb*)head->owner;
    uint64_t expiry = head->value;
    rtos_list_remove(head);
    if (t->auto_reload) {
        // Reload on the original grid, so late service does not make the period drift.
        t->item.value = expiry + t->period;
        rtos_list_insert_sorted(&rtos_timer_active, &t->item);
    }
    rtos_port_critical_exit();
    t->callback((RtosTimer*)t);
    return true;
}

static RtosTick rtos_timer_wait_ticks(void) {
    rtos_port_critical_enter();
    RtosListItem* head = rtos_timer_active.head;
    RtosTick wait = RTOS_WAIT_FOREVER;
    if (head)
        wait = head->value <= rtos_kernel.tick ? 0 : (RtosTick)(head->value - rtos_kernel.tick);
    rtos_port_critical_exit();
    return wait;
}

static void rtos_timer_task(void* context) {
    (void)context;
    for (;;) {
        RtosTimerCommand command;
        if (rtos_queue_receive(rtos_timer_queue, &command, rtos_timer_wait_ticks()))
            rtos_timer_process(&command);
        while (rtos_timer_fire_one()) {
        }
    }
}

void rtos_timer_task_create(void) {
    rtos_timer_queue_ensure();
    RtosStaticTask* tcb;
    uint32_t* stack;
    uint32_t words;
    rtos_hook_get_timer_task_memory(&tcb, &stack, &words);
    rtos_kernel.timer_task = (RtosTcb*)rtos_task_create_static(
        rtos_timer_task, "TimersSrv", words, NULL, RTOS_TIMER_TASK_PRIORITY, stack, tcb);
    RTOS_ASSERT(rtos_kernel.timer_task);
}
