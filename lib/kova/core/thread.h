#pragma once
// Threads of the runtime: a kernel task with a name, an application id, a priority, an owned
// stack, a return code and a state observed through a callback. Ordinary threads run their body
// once and can be joined and freed; service threads run for the life of the system. A finished
// thread is deleted from the kernel by the scrubber on the "Init" thread, never by itself.
//
// Also here: the runtime's time functions (1 tick = 1 ms) and thread flags.
//
// Misuse (a NULL thread, a setting changed outside Stopped, a bad stack size or priority, joining
// oneself or a service thread, freeing a service thread, delaying from an interrupt or the idle
// task) stops the system with "kova_check failed". Only the thread-flag calls return errors.

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaThreadStateStopped = 0,
    KovaThreadStateStopping = 1,
    KovaThreadStateStarting = 2,
    KovaThreadStateRunning = 3,
} KovaThreadState;

// Any kernel priority 0..31 is accepted; these are the named ones.
typedef enum {
    KovaThreadPriorityIdle = 0,
    KovaThreadPriorityInit = 4,
    KovaThreadPriorityLowest = 14,
    KovaThreadPriorityLow = 15,
    KovaThreadPriorityNormal = 16,
    KovaThreadPriorityHigh = 17,
    KovaThreadPriorityHighest = 18,
    KovaThreadPriorityIsr = 31,
} KovaThreadPriority;

typedef struct KovaThread KovaThread;

typedef int32_t (*KovaThreadCallback)(void* context);
typedef void (*KovaThreadStateCallback)(KovaThread* thread, KovaThreadState state, void* context);
// Signal hook of a thread; an event loop installs its own on the thread that runs it.
typedef bool (*KovaThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*KovaThreadStdoutWriteCallback)(const char* data, size_t size, void* context);

// ---- Set-up (thread context; allocation is forbidden in interrupt handlers) -------------------

// Heap record with the defaults: appid "driver" before the scheduler runs, else the caller's
// appid ("unknown" when the caller has none); priority Normal; heap tracing by the board's
// heap-track mode. The thread is Stopped, with no stack and no body.
KovaThread* kova_thread_alloc(void);
// kova_thread_alloc, then name, stack size (checked as by kova_thread_set_stack_size), body and
// context.
KovaThread* kova_thread_alloc_ex(
    const char* name, uint32_t stack_size, KovaThreadCallback callback, void* context);
// A thread for the life of the system: record and stack from the memory pool, stack size taken
// as given. It must never return from its body ("Service threads MUST NOT return") and can never
// be joined or freed.
KovaThread* kova_thread_alloc_service(
    const char* name, uint32_t stack_size, KovaThreadCallback callback, void* context);
// Thread context. Frees name, appid, stack, buffers and record; while the state callback is still
// being given the Stopped change (on "Init"), first polls every 2 ticks until it has returned
// (the callback itself may free its thread). NULL, a service thread or a thread that is not
// Stopped: "kova_check failed".
void kova_thread_free(KovaThread* thread);

// Settings: only while the thread is Stopped (else, or for NULL, "kova_check failed").
// Strings are copied; NULL clears.
void kova_thread_set_name(KovaThread* thread, const char* name);
void kova_thread_set_appid(KovaThread* thread, const char* appid);
// Non-zero, at most 262140, a multiple of 4, and not on a service thread. Replaces the stack.
void kova_thread_set_stack_size(KovaThread* thread, uint32_t stack_size);
void kova_thread_set_callback(KovaThread* thread, KovaThreadCallback callback);
void kova_thread_set_context(KovaThread* thread, void* context);
// At most 31.
void kova_thread_set_priority(KovaThread* thread, KovaThreadPriority priority);
// Called as (thread, new state, context) after every state change; the final Stopped comes from
// the scrubber on the "Init" thread, after the kernel task is gone.
void kova_thread_set_state_callback(
    KovaThread* thread, KovaThreadStateCallback callback, void* context);
// Allowed while Stopped, and on a running thread by that thread itself.
void kova_thread_set_signal_callback(
    KovaThread* thread, KovaThreadSignalCallback callback, void* context);
KovaThreadSignalCallback kova_thread_get_signal_callback(KovaThread* thread);

// ---- Control and queries ------------------------------------------------------------------

// Thread context. Needs a body, a stack and state Stopped. Goes Starting, then creates the kernel
// task with the record as its control block; a more urgent thread runs at once.
void kova_thread_start(KovaThread* thread);
// Thread context. Polls every 2 ticks until the thread is Stopped and its state callback has
// returned from the Stopped notification (unless called from that callback), so the record may
// be freed at once; returns true. Not for NULL, a service thread or the calling thread itself.
bool kova_thread_join(KovaThread* thread);
// Any context; the state is read without a lock.
KovaThreadState kova_thread_get_state(KovaThread* thread);
// Only while Stopped.
int32_t kova_thread_get_return_code(KovaThread* thread);
const char* kova_thread_get_name(KovaThread* thread);

// The calling task's record; NULL for tasks not made by this module (idle, timer service, main).
KovaThread* kova_thread_get_current(void);
// The kernel handle of the calling task (== its record for threads of this module).
KovaThreadId kova_thread_get_current_id(void);
// Any context. "system" from an interrupt handler, for NULL and for a task without a record.
const char* kova_thread_get_appid(KovaThreadId thread_id);
// Thread context. Changes the caller's priority (at most 31) at once.
void kova_thread_set_current_priority(KovaThreadPriority priority);
// Thread context only.
void kova_thread_yield(void);

// ---- Thread flags (notification slot 1 of the task) -------------------------------------------

// Any context. ORs flags into the thread's slot and returns the slot's value after it, or
// KovaFlagErrorParameter for a NULL id or flags with the top bit set.
uint32_t kova_thread_flags_set(KovaThreadId thread_id, uint32_t flags);
// Thread context (KovaFlagErrorISR from an interrupt handler). Waits up to `timeout` ticks for
// any (KovaFlagWaitAny) or all (KovaFlagWaitAll) of `flags` and returns the flags received;
// unless KovaFlagNoClear is given the awaited flags are cleared. Not satisfied: with timeout 0
// KovaFlagErrorResource, else KovaFlagErrorTimeout.
uint32_t kova_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// ---- Life cycle of the module ----------------------------------------------------------------

// Before the scheduler starts (kova_init): creates the queue of finished threads.
void kova_thread_init(void);
// The scrubber; run for ever by the "Init" thread (kova_background). Deletes the kernel task of
// every finished thread and then reports it Stopped, on this thread.
void kova_thread_scrub(void);

// Sends bytes to the thread's output: its write callback when set, else the log. Returns size.
size_t __kova_thread_stdout_write(KovaThread* thread, const char* data, size_t size);

// ---- Time ---------------------------------------------------------------------------------

// Any context (the interrupt form is used from handlers and with interrupts masked).
uint32_t kova_get_tick(void);
// Any context. Ticks are milliseconds.
uint32_t kova_ms_to_ticks(uint32_t ms);
// Thread context with the scheduler running; not from an interrupt, with interrupts masked or
// from the idle task ("kova_check failed"). 0 yields.
void kova_delay_tick(uint32_t ticks);
// From a thread with the scheduler running: blocks ms + 1 ticks for 1 <= ms <= 0xFFFFFFFD (so that
// at least ms full milliseconds pass), otherwise kova_delay_tick(ms). From an interrupt, with
// interrupts masked or before the scheduler runs: busy-waits ms milliseconds.
void kova_delay_ms(uint32_t ms);
// Any context. Busy-waits on the processor's cycle counter.
void kova_delay_us(uint32_t us);

#ifdef __cplusplus
}
#endif
