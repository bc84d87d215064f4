#pragma once
// The real-time kernel: a preemptive priority scheduler with static objects only.
//
// Every object lives in storage the caller supplies (RtosStatic* below); a handle is the address
// of that storage, so a record that starts with its control block and the handle coincide.
// Contexts: "thread" means a task with the scheduler running or main() before it starts; calls
// marked ISR are for interrupt handlers (and for threads with interrupts masked). A blocking call
// from an interrupt handler, or with the scheduler suspended, is a kernel assertion.
// Misuse the kernel can see (bad handle, blocking where it must not) ends in rtos_hook_assert().

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t RtosTick;
#define RTOS_WAIT_FOREVER ((RtosTick)0xFFFFFFFFu)
#define RTOS_TICK_HZ 1000u
#define RTOS_PRIORITY_COUNT 32u
#define RTOS_NOTIFY_SLOTS 3u
#define RTOS_TLS_SLOTS 2u
#define RTOS_TASK_NAME_LEN 16u
// Interrupt levels 0..15; critical sections mask this level and everything less urgent.
#define RTOS_SYSCALL_INTERRUPT_LEVEL 5u
#define RTOS_TIMER_TASK_PRIORITY 2u
#define RTOS_TIMER_QUEUE_LENGTH 32u

// Control-block storage. The sizes cover every port; each port checks that it fits.
typedef struct {
    alignas(8) uint8_t opaque[160 + 8 * sizeof(void*)];
} RtosStaticTask;
typedef struct {
    alignas(8) uint8_t opaque[112];
} RtosStaticQueue;
typedef struct {
    alignas(8) uint8_t opaque[48];
} RtosStaticEventGroup;
typedef struct {
    alignas(8) uint8_t opaque[40 + 8 * sizeof(void*)];
} RtosStaticStreamBuffer;
typedef struct {
    alignas(8) uint8_t opaque[32 + 8 * sizeof(void*)];
} RtosStaticTimer;

typedef struct RtosTask RtosTask;
typedef struct RtosQueue RtosQueue; // queues, semaphores and mutexes
typedef struct RtosEventGroup RtosEventGroup;
typedef struct RtosStreamBuffer RtosStreamBuffer;
typedef struct RtosTimer RtosTimer;

typedef void (*RtosTaskFunction)(void* context);
typedef void (*RtosTimerCallback)(RtosTimer* timer);

typedef enum {
    RtosSchedulerStateNotStarted = 0,
    RtosSchedulerStateRunning = 1,
    RtosSchedulerStateSuspended = 2,
} RtosSchedulerState;

typedef enum {
    RtosNotifyActionNoAction = 0,
    RtosNotifyActionSetBits = 1,
} RtosNotifyAction;

// ---- Scheduler ---------------------------------------------------------------------------------

// From main(), before the scheduler runs. Creates the idle and timer tasks and runs the most
// urgent task; returns only if the scheduler could not start.
void rtos_scheduler_start(void);
RtosSchedulerState rtos_scheduler_get_state(void);
// Thread. Nestable. While suspended no task switch happens; interrupts still run and ticks are
// counted when the scheduler resumes.
void rtos_scheduler_suspend_all(void);
// Thread. Returns true when resuming caused a task switch.
bool rtos_scheduler_resume_all(void);

// ---- Tasks -------------------------------------------------------------------------------------

// Thread. Creates a ready task; when it is more urgent than the caller (scheduler running) it runs
// at once. Returns the handle (== tcb), or NULL when an argument is invalid.
RtosTask* rtos_task_create_static(
    RtosTaskFunction function,
    const char* name,
    uint32_t stack_words,
    void* context,
    uint32_t priority,
    uint32_t* stack,
    RtosStaticTask* tcb);
// Thread. NULL deletes the caller (does not return).
void rtos_task_delete(RtosTask* task);
// Thread. The caller stops until rtos_task_resume(); there is no other way back.
void rtos_task_suspend_self(void);
void rtos_task_resume(RtosTask* task);
// Thread. NULL means the caller. The base priority changes; an inherited one is kept if higher.
void rtos_task_set_priority(RtosTask* task, uint32_t priority);
uint32_t rtos_task_get_priority(RtosTask* task);
// Thread, scheduler running. 0 yields.
void rtos_task_delay(RtosTick ticks);
void rtos_task_yield(void);
RtosTask* rtos_task_get_current(void);
RtosTask* rtos_task_get_idle(void);
RtosTask* rtos_task_get_timer_task(void);
const char* rtos_task_get_name(RtosTask* task); // NULL: the caller
// Least free stack the task ever had, in 32-bit words. NULL: the caller.
uint32_t rtos_task_get_stack_high_water_mark(RtosTask* task);
uint32_t* rtos_task_get_stack_start(RtosTask* task);
void* rtos_task_get_tls(RtosTask* task, uint32_t index);
void rtos_task_set_tls(RtosTask* task, uint32_t index, void* value);

RtosTick rtos_tick_get(void);
RtosTick rtos_tick_get_from_isr(void);

// ---- Notifications -----------------------------------------------------------------------------
// Each task has RTOS_NOTIFY_SLOTS slots with a 32-bit value and a pending state.

// Thread. Applies the action, marks the slot pending and wakes a waiter on it. previous (may be
// NULL) receives the value before the action. Returns true.
bool rtos_task_notify(
    RtosTask* task, uint32_t slot, uint32_t value, RtosNotifyAction action, uint32_t* previous);
// ISR. *yield becomes true (never false) when a more urgent task woke.
bool rtos_task_notify_from_isr(
    RtosTask* task,
    uint32_t slot,
    uint32_t value,
    RtosNotifyAction action,
    uint32_t* previous,
    bool* yield);
// Thread. Waits for the slot to become pending; on entry clears clear_on_entry bits if nothing is
// pending yet; on success clears clear_on_exit bits after copying the value to *value (may be
// NULL) and returns true; false on time-out.
bool rtos_task_notify_wait(
    uint32_t slot,
    uint32_t clear_on_entry,
    uint32_t clear_on_exit,
    uint32_t* value,
    RtosTick timeout);
// Thread. Clears the pending state; returns true if it was pending. NULL: the caller.
bool rtos_task_notify_clear_state(RtosTask* task, uint32_t slot);
// Thread. Clears bits of the value; returns the value before. NULL: the caller.
uint32_t rtos_task_notify_clear_bits(RtosTask* task, uint32_t slot, uint32_t bits);

// ---- Queues, semaphores, mutexes ----------------------------------------------------------------

// storage holds length * item_size bytes.
RtosQueue* rtos_queue_create_static(
    uint32_t length, uint32_t item_size, uint8_t* storage, RtosStaticQueue* cb);
RtosQueue* rtos_semaphore_create_counting_static(
    uint32_t max_count, uint32_t initial_count, RtosStaticQueue* cb);
// Binary semaphores start empty.
RtosQueue* rtos_semaphore_create_binary_static(RtosStaticQueue* cb);
// Mutexes give priority inheritance; the recursive kind counts its takes.
RtosQueue* rtos_mutex_create_static(RtosStaticQueue* cb);
RtosQueue* rtos_mutex_create_recursive_static(RtosStaticQueue* cb);
void rtos_queue_delete(RtosQueue* queue);

bool rtos_queue_send(RtosQueue* queue, const void* item, RtosTick timeout);
bool rtos_queue_send_from_isr(RtosQueue* queue, const void* item, bool* yield);
bool rtos_queue_receive(RtosQueue* queue, void* item, RtosTick timeout);
bool rtos_queue_receive_from_isr(RtosQueue* queue, void* item, bool* yield);
uint32_t rtos_queue_messages_waiting(RtosQueue* queue);
uint32_t rtos_queue_messages_waiting_from_isr(RtosQueue* queue);
uint32_t rtos_queue_spaces_available(RtosQueue* queue);
uint32_t rtos_queue_spaces_available_from_isr(RtosQueue* queue);
uint32_t rtos_queue_length(RtosQueue* queue);

// Semaphore take also takes a (non-recursive) mutex; give also gives it back (false when the
// caller is not the holder).
bool rtos_semaphore_take(RtosQueue* semaphore, RtosTick timeout);
bool rtos_semaphore_take_from_isr(RtosQueue* semaphore, bool* yield);
bool rtos_semaphore_give(RtosQueue* semaphore);
bool rtos_semaphore_give_from_isr(RtosQueue* semaphore, bool* yield);
bool rtos_mutex_take_recursive(RtosQueue* mutex, RtosTick timeout);
bool rtos_mutex_give_recursive(RtosQueue* mutex);
RtosTask* rtos_mutex_get_holder(RtosQueue* mutex);
RtosTask* rtos_mutex_get_holder_from_isr(RtosQueue* mutex);

// ---- Event groups (24 usable bits)
// ---------------------------------------------------------------

RtosEventGroup* rtos_event_group_create_static(RtosStaticEventGroup* cb);
void rtos_event_group_delete(RtosEventGroup* group);
// Thread. Returns the bits after setting and after waking waiters (which may clear some).
uint32_t rtos_event_group_set_bits(RtosEventGroup* group, uint32_t bits);
// Thread. Returns the bits before clearing.
uint32_t rtos_event_group_clear_bits(RtosEventGroup* group, uint32_t bits);
uint32_t rtos_event_group_get_bits(RtosEventGroup* group);
uint32_t rtos_event_group_get_bits_from_isr(RtosEventGroup* group);
// ISR. The change is handed to the timer task; false when its command queue is full.
bool rtos_event_group_set_bits_from_isr(RtosEventGroup* group, uint32_t bits, bool* yield);
bool rtos_event_group_clear_bits_from_isr(RtosEventGroup* group, uint32_t bits);
// Thread. Returns the bits when the condition held (before clearing), else the bits at time-out.
uint32_t rtos_event_group_wait_bits(
    RtosEventGroup* group, uint32_t bits, bool clear_on_exit, bool wait_all, RtosTick timeout);

// ---- Stream buffers
// ------------------------------------------------------------------------------

// storage holds storage_size bytes, of which storage_size - 1 can be filled.
RtosStreamBuffer* rtos_stream_buffer_create_static(
    size_t storage_size, size_t trigger_level, uint8_t* storage, RtosStaticStreamBuffer* cb);
void rtos_stream_buffer_delete(RtosStreamBuffer* buffer);
size_t rtos_stream_buffer_send(
    RtosStreamBuffer* buffer, const void* data, size_t length, RtosTick timeout);
size_t rtos_stream_buffer_send_from_isr(
    RtosStreamBuffer* buffer, const void* data, size_t length, bool* yield);
size_t
rtos_stream_buffer_receive(RtosStreamBuffer* buffer, void* data, size_t length, RtosTick timeout);
size_t rtos_stream_buffer_receive_from_isr(
    RtosStreamBuffer* buffer, void* data, size_t length, bool* yield);
size_t rtos_stream_buffer_bytes_available(RtosStreamBuffer* buffer);
size_t rtos_stream_buffer_spaces_available(RtosStreamBuffer* buffer);

// ---- Software timers (run on the timer task)
// -----------------------------------------------------

// Created dormant.
RtosTimer* rtos_timer_create_static(
    const char* name,
    RtosTick period,
    bool auto_reload,
    void* id,
    RtosTimerCallback callback,
    RtosStaticTimer* cb);
void* rtos_timer_get_id(RtosTimer* timer);
bool rtos_timer_is_active(RtosTimer* timer);
// Thread. Hand a command to the timer task, waiting up to timeout for room in its queue.
// change_period also (re)starts the timer from now.
bool rtos_timer_start(RtosTimer* timer, RtosTick timeout);
bool rtos_timer_change_period(RtosTimer* timer, RtosTick period, RtosTick timeout);
bool rtos_timer_stop(RtosTimer* timer, RtosTick timeout);

// ---- Critical sections and interrupt masking ----------------------------------------------------

// Thread. Nestable; masks interrupt levels RTOS_SYSCALL_INTERRUPT_LEVEL..15.
void rtos_critical_enter(void);
void rtos_critical_exit(void);
// ISR. Returns the previous mask for rtos_interrupt_unmask_from_isr.
uint32_t rtos_interrupt_mask_from_isr(void);
void rtos_interrupt_unmask_from_isr(uint32_t previous);
// ISR. Requests a task switch when the outermost handler returns (no-op for false).
void rtos_yield_from_isr(bool yield);

// The tick interrupt's work: for the board's SysTick handler once the scheduler has started.
void rtos_tick_handler(void);
// Thread or ISR, with the kernel's interrupt levels masked, scheduler started. Counts `ticks`
// ticks that the tick interrupt could not deliver (it was masked for longer than a tick, or
// stopped for a tickless sleep), as if each had come: delayed tasks whose time came are made
// ready and a task switch is requested for when the mask is lifted. While the scheduler is
// suspended they are kept for its resumption, like ticks that come then.
void rtos_tick_step(RtosTick ticks);

// ---- Hooks the runtime supplies ----------------------------------------------------------------

void rtos_hook_get_idle_task_memory(RtosStaticTask** tcb, uint32_t** stack, uint32_t* stack_words);
void rtos_hook_get_timer_task_memory(RtosStaticTask** tcb, uint32_t** stack, uint32_t* stack_words);
// Kernel consistency check failed. Does not return.
void rtos_hook_assert(const char* file, int line);
// A task is about to run; stack is the start (lowest address) of its stack.
void rtos_hook_task_switched_in(uint32_t* stack);
// The idle task expects at least `ticks` idle ticks (called when that is 4 or more).
void rtos_hook_tickless_idle(RtosTick ticks);

#ifdef __cplusplus
}
#endif
