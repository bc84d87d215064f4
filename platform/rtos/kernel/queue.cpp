// Queues, and the semaphores and mutexes built on them: a count of items (of size 0 for
// semaphores and mutexes), a list of tasks waiting to send and one of tasks waiting to receive.
#include "kernel_internal.h"
#include "port.h"

#include <string.h>

typedef enum {
    RtosQueueKindQueue,
    RtosQueueKindSemaphore,
    RtosQueueKindMutex,
    RtosQueueKindRecursiveMutex,
} RtosQueueKind;

typedef struct {
    uint32_t magic;
    uint8_t kind;
    uint32_t length;
    uint32_t item_size;
    uint32_t count;
    uint32_t read;      // index of the oldest item
    uint32_t recursion; // recursive mutex: takes not yet given back
    uint8_t* storage;
    RtosTcb* holder; // mutexes
    RtosList senders;
    RtosList receivers;
} RtosQueueCb;

static_assert(
    sizeof(RtosQueueCb) <= sizeof(RtosStaticQueue), "queue control block storage too small");

static RtosQueueCb* rtos_queue_cb(RtosQueue* queue) {
    RtosQueueCb* q = (RtosQueueCb*)queue;
    RTOS_ASSERT(q && q->magic == RTOS_QUEUE_MAGIC);
    return q;
}

static bool rtos_is_mutex(const RtosQueueCb* q) {
    return q->kind == RtosQueueKindMutex || q->kind == RtosQueueKindRecursiveMutex;
}

static RtosQueue* rtos_queue_setup(
    RtosStaticQueue* storage, uint8_t kind, uint32_t length, uint32_t item_size, uint8_t* items) {
    if (!storage || length == 0 || (item_size && !items))
        return NULL;
    RtosQueueCb* q = (RtosQueueCb*)storage;
    memset(q, 0, sizeof(*q));
    q->magic = RTOS_QUEUE_MAGIC;
    q->kind = kind;
    q->length = length;
    q->item_size = item_size;
    q->storage = items;
    return (RtosQueue*)q;
}

RtosQueue* rtos_queue_create_static(
    uint32_t length, uint32_t item_size, uint8_t* storage, RtosStaticQueue* cb) {
    if (item_size == 0)
        return NULL;
    return rtos_queue_setup(cb, RtosQueueKindQueue, length, item_size, storage);
}

RtosQueue* rtos_semaphore_create_counting_static(
    uint32_t max_count, uint32_t initial_count, RtosStaticQueue* cb) {
    if (initial_count > max_count)
        return NULL;
    RtosQueue* queue = rtos_queue_setup(cb, RtosQueueKindSemaphore, max_count, 0, NULL);
    if (queue)
        ((RtosQueueCb*)queue)->count = initial_count;
    return queue;
}

RtosQueue* rtos_semaphore_create_binary_static(RtosStaticQueue* cb) {
    return rtos_semaphore_create_counting_static(1, 0, cb);
}

static RtosQueue* rtos_mutex_setup(RtosStaticQueue* cb, uint8_t kind) {
    RtosQueue* queue = rtos_queue_setup(cb, kind, 1, 0, NULL);
    if (queue)
        ((RtosQueueCb*)queue)->count = 1;
    return queue;
}

RtosQueue* rtos_mutex_create_static(RtosStaticQueue* cb) {
    return rtos_mutex_setup(cb, RtosQueueKindMutex);
}

RtosQueue* rtos_mutex_create_recursive_static(RtosStaticQueue* cb) {
    return rtos_mutex_setup(cb, RtosQueueKindRecursiveMutex);
}

void rtos_queue_delete(RtosQueue* queue) {
    RtosQueueCb* q = rtos_queue_cb(queue);
    RTOS_ASSERT(!q->senders.count && !q->receivers.count);
    q->magic = 0;
}

// ---- Item movement (inside a critical section) --------------------------------------------------

// Stores an item or returns a unit; wakes a receiver. Returns whether that receiver is more
// urgent than the running task.
static bool rtos_queue_put(RtosQueueCb* q, const void* item) {
    if (q->item_size) {
        uint32_t slot = (q->read + q->count) % q->length;
        memcpy(q->storage + (size_t)slot * q->item_size, item, q->item_size);
    }
    if (rtos_is_mutex(q) && q->holder) {
        RtosTcb* holder = q->holder;
        holder->mutexes_held--;
        // The borrowed priority is given back once the task holds no mutex at all.
        if (holder->mutexes_held == 0 && holder->priority != holder->base_priority) {
            rtos_priority_set(holder, holder->base_priority);
            rtos_port_yield();
        }
    }
    if (rtos_is_mutex(q))
        q->holder = NULL;
    q->count++;
    return rtos_wake_first(&q->receivers);
}

static bool rtos_queue_take(RtosQueueCb* q, void* item) {
    if (q->item_size) {
        memcpy(item, q->storage + (size_t)q->read * q->item_size, q->item_size);
        q->read = (q->read + 1) % q->length;
    }
    q->count--;
    if (rtos_is_mutex(q)) {
        q->holder = rtos_kernel.current;
        if (q->holder)
            q->holder->mutexes_held++;
    }
    return rtos_wake_first(&q->senders);
}

// Before the scheduler starts, main() takes mutexes with no task of its own: the holder is NULL
// and the caller is NULL, and that still counts as holding.
static bool rtos_mutex_held_by_caller(const RtosQueueCb* q) {
    return q->count == 0 && q->holder == rtos_kernel.current;
}

static void rtos_mutex_inherit(RtosQueueCb* q) {
    RtosTcb* holder = q->holder;
    if (holder && holder->priority < rtos_kernel.current->priority)
        rtos_priority_set(holder, rtos_kernel.current->priority);
}

// A waiter gave up: the holder keeps only what the remaining waiters lend it.
static void rtos_mutex_disinherit_after_timeout(RtosQueueCb* q) {
    RtosTcb* holder = q->holder;
    if (!holder || holder->mutexes_held != 1)
        return;
    uint32_t wanted = holder->base_priority;
    if (q->receivers.head) {
        uint32_t top = ((RtosTcb*)q->receivers.head->owner)->priority;
        if (top > wanted)
            wanted = top;
    }
    if (wanted != holder->priority)
        rtos_priority_set(holder, wanted);
}

bool rtos_queue_send(RtosQueue* queue, const void* item, RtosTick timeout) {
    RtosQueueCb* q = rtos_queue_cb(queue);
    RtosTimeout t;
    rtos_timeout_begin(&t, timeout);
    for (;;) {
        rtos_port_critical_enter();
        if (q->count < q->length) {
            rtos_yield_if(rtos_queue_put(q, item), NULL);
            rtos_port_critical_exit();
            return true;
        }
        RtosTick left = rtos_timeout_left(&t);
        if (left == 0) {
            rtos_port_critical_exit();
            return false;
        }
        rtos_block_current(&q->senders, left);
        rtos_port_critical_exit();
    }
}

bool rtos_queue_receive(RtosQueue* queue, void* item, RtosTick timeout) {
    RtosQueueCb* q = rtos_queue_cb(queue);
    RtosTimeout t;
    rtos_timeout_begin(&t, timeout);
    bool waited = false;
    for (;;) {
        rtos_port_critical_enter();
        if (q->count > 0) {
            rtos_yield_if(rtos_queue_take(q, item), NULL);
            rtos_port_critical_exit();
            return true;
        }
        RtosTick left = rtos_timeout_left(&t);
        if (left == 0) {
            if (waited && rtos_is_mutex(q))
                rtos_mutex_disinherit_after_timeout(q);
            rtos_port_critical_exit();
            return false;
        }
        if (rtos_is_mutex(q))
            rtos_mutex_inherit(q);
        rtos_block_current(&q->receivers, left);
        waited = true;
        rtos_port_critical_exit();
    }
}

bool rtos_queue_send_from_isr(RtosQueue* queue, const void* item, bool* yield) {
    RtosQueueCb* q = rtos_queue_cb(queue);
    RTOS_ASSERT(!rtos_is_mutex(q));
    uint32_t mask = rtos_port_mask_from_isr();
    bool stored = q->count < q->length;
    if (stored && rtos_queue_put(q, item) && yield)
        *yield = true;
    rtos_port_unmask_from_isr(mask);
    return stored;
}

bool rtos_queue_receive_from_isr(RtosQueue* queue, void* item, bool* yield) {
    RtosQueueCb* q = rtos_queue_cb(queue);
    RTOS_ASSERT(!rtos_is_mutex(q));
    uint32_t mask = rtos_port_mask_from_isr();
    bool taken = q->count > 0;
    if (taken && rtos_queue_take(q, item) && yield)
        *yield = true;
    rtos_port_unmask_from_isr(mask);
    return taken;
}

uint32_t rtos_queue_messages_waiting(RtosQueue* queue) {
    RtosQueueCb* q = rtos_queue_cb(queue);
    rtos_port_critical_enter();
    uint32_t count = q->count;
    rtos_port_critical_exit();
    return count;
}

uint32_t rtos_queue_messages_waiting_from_isr(RtosQueue* queue) {
    return rtos_queue_cb(queue)->count;
}

uint32_t rtos_queue_spaces_available(RtosQueue* queue) {
    RtosQueueCb* q = rtos_queue_cb(queue);
    rtos_port_critical_enter();
    uint32_t spaces = q->length - q->count;
    rtos_port_critical_exit();
    return spaces;
}

uint32_t rtos_queue_spaces_available_from_isr(RtosQueue* queue) {
    RtosQueueCb* q = rtos_queue_cb(queue);
    // Length and count from the same instant, whatever the caller's masking.
    uint32_t mask = rtos_port_mask_from_isr();
    uint32_t spaces = q->length - q->count;
    rtos_port_unmask_from_isr(mask);
    return spaces;
}

uint32_t rtos_queue_length(RtosQueue* queue) {
    return rtos_queue_cb(queue)->length;
}

// ---- Semaphores and mutexes
// ----------------------------------------------------------------------

bool rtos_semaphore_take(RtosQueue* semaphore, RtosTick timeout) {
    return rtos_queue_receive(semaphore, NULL, timeout);
}

bool rtos_semaphore_take_from_isr(RtosQueue* semaphore, bool* yield) {
    return rtos_queue_receive_from_isr(semaphore, NULL, yield);
}

bool rtos_semaphore_give(RtosQueue* semaphore) {
    RtosQueueCb* q = rtos_queue_cb(semaphore);
    if (rtos_is_mutex(q) && !rtos_mutex_held_by_caller(q))
        return false;
    return rtos_queue_send(semaphore, NULL, 0);
}

bool rtos_semaphore_give_from_isr(RtosQueue* semaphore, bool* yield) {
    return rtos_queue_send_from_isr(semaphore, NULL, yield);
}

bool rtos_mutex_take_recursive(RtosQueue* mutex, RtosTick timeout) {
    RtosQueueCb* q = rtos_queue_cb(mutex);
    RTOS_ASSERT(q->kind == RtosQueueKindRecursiveMutex);
    if (rtos_mutex_held_by_caller(q)) {
        q->recursion++;
        return true;
    }
    if (!rtos_queue_receive(mutex, NULL, timeout))
        return false;
    q->recursion = 1;
    return true;
}

bool rtos_mutex_give_recursive(RtosQueue* mutex) {
    RtosQueueCb* q = rtos_queue_cb(mutex);
    RTOS_ASSERT(q->kind == RtosQueueKindRecursiveMutex);
    if (!rtos_mutex_held_by_caller(q))
        return false;
    if (--q->recursion > 0)
        return true;
    return rtos_queue_send(mutex, NULL, 0);
}

RtosTask* rtos_mutex_get_holder(RtosQueue* mutex) {
    RtosQueueCb* q = rtos_queue_cb(mutex);
    rtos_port_critical_enter();
    RtosTcb* holder = rtos_is_mutex(q) ? q->holder : NULL;
    rtos_port_critical_exit();
    return (RtosTask*)holder;
}

RtosTask* rtos_mutex_get_holder_from_isr(RtosQueue* mutex) {
    RtosQueueCb* q = rtos_queue_cb(mutex);
    return (RtosTask*)(rtos_is_mutex(q) ? q->holder : NULL);
}
