// Threads: the record, its set-up and settings, start, join, the body that runs on the kernel
// task, the scrubber that deletes finished tasks, and thread flags.
#include <kova/core/thread.h>

#include <kova/core/check.h>
#include <kova/core/kernel.h>
#include <kova/core/kova_string.h>
#include <kova/core/log.h>
#include <kova/core/memmgr.h>
#include <kova/core/message_queue.h>

#include <hal/cortex/kova_hal_cortex.h>
#include <hal/memory/kova_hal_memory.h>

#include <rtos.h>
#include <stdlib.h>
#include <string.h>

#include "core.h"

#define TAG "KovaThread"

// Kernel thread-local slot holding the record; notification slot of the thread flags.
#define KOVA_THREAD_TLS_INDEX 1u
#define KOVA_THREAD_FLAGS_SLOT 1u

#define KOVA_THREAD_STACK_SIZE_MAX 262140u
#define KOVA_THREAD_PRIORITY_MAX 31u
#define KOVA_THREAD_FINISHED_QUEUE_LENGTH 8u
#define KOVA_THREAD_JOIN_POLL_TICKS 2u
// Lets work handed to other threads free what it received before the balance is read.
#define KOVA_THREAD_HEAP_SETTLE_MS 33u

typedef size_t (*KovaThreadStdinReadCallback)(
    char* buffer, size_t size, uint32_t timeout, void* context);

typedef struct {
    KovaThreadStdoutWriteCallback write_callback;
    KovaString* buffer;
    void* context;
} KovaThreadStdout;

typedef struct {
    KovaThreadStdinReadCallback read_callback;
    KovaString* unread_buffer;
    void* context;
} KovaThreadStdin;

struct KovaThread {
    // First, so that the kernel task handle and the record are the same address.
    RtosStaticTask container;
    uint32_t* stack_buffer;
    // Written by the thread, its starter and the scrubber; joiners poll it without a lock.
    volatile KovaThreadState state;
    int32_t ret;

    KovaThreadCallback callback;
    void* context;

    KovaThreadStateCallback state_callback;
    void* state_context;

    KovaThreadSignalCallback signal_callback;
    void* signal_context;

    char* name;
    char* appid;

    KovaThreadPriority priority;
    uint32_t stack_size;
    size_t heap_size;

    KovaThreadStdout output;
    KovaThreadStdin input;

    bool is_service;
    bool heap_trace_enabled;
};

static_assert(offsetof(KovaThread, container) == 0, "the record must start with the task");

// Records of finished threads on their way to the scrubber.
constinit static KovaMessageQueue* kova_thread_finished = NULL;
// The thread whose Stopped notification the scrubber is delivering. Kept outside the record, so
// that a state callback may free its own thread, and read by joiners and by kova_thread_free,
// which must not let the record go while the callback still uses it.
constinit static KovaThread* volatile kova_thread_notifying_stopped = NULL;
// The task that runs the scrubber, and so delivers every Stopped notification.
constinit static KovaThreadId kova_thread_scrubber = NULL;

static void kova_thread_set_state(KovaThread* thread, KovaThreadState state) {
    thread->state = state;
    if (thread->state_callback)
        thread->state_callback(thread, state, thread->state_context);
}

static void kova_thread_check_stopped(KovaThread* thread) {
    kova_check(thread);
    kova_check(thread->state == KovaThreadStateStopped);
}

// A heap copy of a text, or NULL for NULL.
static char* kova_thread_copy_text(const char* text) {
    if (!text)
        return NULL;
    size_t size = strlen(text) + 1;
    char* copy = (char*)malloc(size);
    memcpy(copy, text, size);
    return copy;
}

static void kova_thread_init_common(KovaThread* thread) {
    thread->output.buffer = kova_string_alloc();
    thread->input.unread_buffer = kova_string_alloc();

    KovaThread* parent = kova_thread_get_current();
    if (!kova_kernel_is_started()) {
        thread->appid = kova_thread_copy_text("driver");
    } else if (parent && parent->appid) {
        thread->appid = kova_thread_copy_text(parent->appid);
    } else {
        thread->appid = kova_thread_copy_text("unknown");
    }

    thread->priority = KovaThreadPriorityNormal;

    switch (kova_hal_memory_get_heap_track_mode()) {
    case KovaHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case KovaHalMemoryHeapTrackModeTree:
        thread->heap_trace_enabled = parent ? parent->heap_trace_enabled : false;
        break;
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

KovaThread* kova_thread_alloc(void) {
    KovaThread* thread = (KovaThread*)malloc(sizeof(KovaThread));
    kova_thread_init_common(thread);
    return thread;
}

KovaThread* kova_thread_alloc_ex(
    const char* name, uint32_t stack_size, KovaThreadCallback callback, void* context) {
    KovaThread* thread = kova_thread_alloc();
    kova_thread_set_name(thread, name);
    kova_thread_set_stack_size(thread, stack_size);
    kova_thread_set_callback(thread, callback);
    kova_thread_set_context(thread, context);
    return thread;
}

KovaThread* kova_thread_alloc_service(
    const char* name, uint32_t stack_size, KovaThreadCallback callback, void* context) {
    // A pool need not hand out zeroed memory as the heap does.
    KovaThread* thread = (KovaThread*)memmgr_alloc_from_pool(sizeof(KovaThread));
    memset(thread, 0, sizeof(KovaThread));
    kova_thread_init_common(thread);

    thread->stack_buffer = (uint32_t*)memmgr_alloc_from_pool(stack_size);
    thread->stack_size = stack_size;
    thread->is_service = true;

    kova_thread_set_name(thread, name);
    kova_thread_set_callback(thread, callback);
    kova_thread_set_context(thread, context);
    return thread;
}

// The state reads Stopped while the scrubber still delivers that change to the state callback,
// which may go on using the record; an owner that saw Stopped waits until the callback returned.
// The callback itself (on the scrubber's thread) may join or free its thread.
static void kova_thread_wait_stopped_delivered(KovaThread* thread) {
    while (kova_thread_notifying_stopped == thread &&
           kova_thread_get_current_id() != kova_thread_scrubber) {
        kova_delay_tick(KOVA_THREAD_JOIN_POLL_TICKS);
    }
}

void kova_thread_free(KovaThread* thread) {
    kova_check(thread);
    kova_check(!thread->is_service);
    kova_check(thread->state == KovaThreadStateStopped);
    kova_thread_wait_stopped_delivered(thread);

    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    kova_string_free(thread->output.buffer);
    kova_string_free(thread->input.unread_buffer);
    free(thread);
}

void kova_thread_set_name(KovaThread* thread, const char* name) {
    kova_thread_check_stopped(thread);
    free(thread->name);
    thread->name = kova_thread_copy_text(name);
}

void kova_thread_set_appid(KovaThread* thread, const char* appid) {
    kova_thread_check_stopped(thread);
    free(thread->appid);
    thread->appid = kova_thread_copy_text(appid);
}

void kova_thread_set_stack_size(KovaThread* thread, uint32_t stack_size) {
    kova_thread_check_stopped(thread);
    kova_check(stack_size > 0);
    kova_check(stack_size <= KOVA_THREAD_STACK_SIZE_MAX);
    kova_check(stack_size % sizeof(uint32_t) == 0);
    kova_check(!thread->is_service);

    free(thread->stack_buffer);
    thread->stack_buffer = (uint32_t*)malloc(stack_size);
    thread->stack_size = stack_size;
}

void kova_thread_set_callback(KovaThread* thread, KovaThreadCallback callback) {
    kova_thread_check_stopped(thread);
    thread->callback = callback;
}

void kova_thread_set_context(KovaThread* thread, void* context) {
    kova_thread_check_stopped(thread);
    thread->context = context;
}

void kova_thread_set_priority(KovaThread* thread, KovaThreadPriority priority) {
    kova_thread_check_stopped(thread);
    kova_check((uint32_t)priority <= KOVA_THREAD_PRIORITY_MAX);
    thread->priority = priority;
}

void kova_thread_set_state_callback(
    KovaThread* thread, KovaThreadStateCallback callback, void* context) {
    kova_thread_check_stopped(thread);
    thread->state_callback = callback;
    thread->state_context = context;
}

void kova_thread_set_signal_callback(
    KovaThread* thread, KovaThreadSignalCallback callback, void* context) {
    kova_check(thread);
    kova_check(thread->state == KovaThreadStateStopped || thread == kova_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

KovaThreadSignalCallback kova_thread_get_signal_callback(KovaThread* thread) {
    kova_check(thread);
    return thread->signal_callback;
}

static void kova_thread_stdout_flush(KovaThread* thread) {
    KovaString* buffer = thread->output.buffer;
    size_t size = kova_string_size(buffer);
    if (size == 0)
        return;
    __kova_thread_stdout_write(thread, kova_string_get_cstr(buffer), size);
    kova_string_reset(buffer);
}

size_t __kova_thread_stdout_write(KovaThread* thread, const char* data, size_t size) {
    kova_check(thread);
    if (thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        kova_log_tx((const uint8_t*)data, size);
    }
    return size;
}

static void kova_thread_report_heap(KovaThread* thread) {
    kova_delay_ms(KOVA_THREAD_HEAP_SETTLE_MS);
    thread->heap_size = memmgr_heap_get_thread_memory((KovaThreadId)thread);
    kova_log_print_format(
        thread->heap_size ? KovaLogLevelError : KovaLogLevelInfo,
        TAG,
        "%s allocation balance: %zu",
        thread->name ? thread->name : "Thread",
        thread->heap_size);
    memmgr_heap_disable_thread_trace((KovaThreadId)thread);
}

// Runs on the thread's own kernel task.
static void kova_thread_body(void* context) {
    KovaThread* thread = (KovaThread*)context;
    kova_check(thread);
    kova_check(rtos_task_get_tls(NULL, KOVA_THREAD_TLS_INDEX) == NULL);
    rtos_task_set_tls(NULL, KOVA_THREAD_TLS_INDEX, thread);

    kova_check(thread->state == KovaThreadStateStarting);
    kova_thread_set_state(thread, KovaThreadStateRunning);

    if (thread->heap_trace_enabled)
        memmgr_heap_enable_thread_trace((KovaThreadId)thread);

    thread->ret = thread->callback(thread->context);

    if (thread->is_service)
        kova_crash("Service threads MUST NOT return");

    if (thread->heap_trace_enabled)
        kova_thread_report_heap(thread);

    kova_check(thread->state == KovaThreadStateRunning);
    kova_thread_stdout_flush(thread);
    kova_thread_set_state(thread, KovaThreadStateStopping);

    // A task cannot delete itself safely while its record may be freed by a joiner, so the
    // scrubber deletes it; until then it stays suspended here.
    kova_check(
        kova_message_queue_put(kova_thread_finished, &thread, KovaWaitForever) == KovaStatusOk);
    rtos_task_suspend_self();
    kova_crash("You are doing it wrong");
}

void kova_thread_start(KovaThread* thread) {
    kova_check(thread);
    kova_check(thread->callback);
    kova_check(thread->state == KovaThreadStateStopped);
    kova_check(thread->stack_size);

    kova_thread_set_state(thread, KovaThreadStateStarting);

    RtosTask* task = rtos_task_create_static(
        kova_thread_body,
        thread->name,
        thread->stack_size / sizeof(uint32_t),
        thread,
        thread->priority,
        thread->stack_buffer,
        &thread->container);
    kova_check(task == (RtosTask*)thread);
}

bool kova_thread_join(KovaThread* thread) {
    kova_check(thread);
    kova_check(!thread->is_service);
    kova_check(thread != kova_thread_get_current());

    while (thread->state != KovaThreadStateStopped) {
        kova_delay_tick(KOVA_THREAD_JOIN_POLL_TICKS);
    }
    kova_thread_wait_stopped_delivered(thread);
    return true;
}

KovaThreadState kova_thread_get_state(KovaThread* thread) {
    kova_check(thread);
    return thread->state;
}

int32_t kova_thread_get_return_code(KovaThread* thread) {
    kova_thread_check_stopped(thread);
    return thread->ret;
}

const char* kova_thread_get_name(KovaThread* thread) {
    kova_check(thread);
    return thread->name;
}

KovaThread* kova_thread_get_current(void) {
    // Before the scheduler starts there is no current task to ask.
    if (!kova_kernel_is_started())
        return NULL;
    return (KovaThread*)rtos_task_get_tls(NULL, KOVA_THREAD_TLS_INDEX);
}

KovaThreadId kova_thread_get_current_id(void) {
    return (KovaThreadId)rtos_task_get_current();
}

const char* kova_thread_get_appid(KovaThreadId thread_id) {
    if (kova_kernel_is_irq_or_masked() || !thread_id)
        return "system";
    KovaThread* thread =
        (KovaThread*)rtos_task_get_tls((RtosTask*)thread_id, KOVA_THREAD_TLS_INDEX);
    if (!thread)
        return "system";
    return thread->appid;
}

void kova_thread_set_current_priority(KovaThreadPriority priority) {
    kova_check((uint32_t)priority <= KOVA_THREAD_PRIORITY_MAX);
    rtos_task_set_priority(NULL, priority);
}

void kova_thread_yield(void) {
    kova_check(!kova_kernel_is_irq_or_masked());
    rtos_task_yield();
}

uint32_t kova_thread_flags_set(KovaThreadId thread_id, uint32_t flags) {
    if (!thread_id || (flags & KovaFlagError))
        return KovaFlagErrorParameter;

    RtosTask* task = (RtosTask*)thread_id;
    uint32_t value = 0;
    if (kova_kernel_is_irq_or_masked()) {
        bool yield = false;
        rtos_task_notify_from_isr(
            task, KOVA_THREAD_FLAGS_SLOT, flags, RtosNotifyActionSetBits, NULL, &yield);
        rtos_task_notify_from_isr(
            task, KOVA_THREAD_FLAGS_SLOT, 0, RtosNotifyActionNoAction, &value, &yield);
        rtos_yield_from_isr(yield);
    } else {
        rtos_task_notify(task, KOVA_THREAD_FLAGS_SLOT, flags, RtosNotifyActionSetBits, NULL);
        rtos_task_notify(task, KOVA_THREAD_FLAGS_SLOT, 0, RtosNotifyActionNoAction, &value);
    }
    return value;
}

static bool kova_thread_flags_satisfied(uint32_t received, uint32_t flags, uint32_t options) {
    if (options & KovaFlagWaitAll)
        return (received & flags) == flags;
    return (received & flags) != 0;
}

uint32_t kova_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (kova_kernel_is_irq_or_masked())
        return KovaFlagErrorISR;
    if (flags & KovaFlagError)
        return KovaFlagErrorParameter;

    uint32_t clear = (options & KovaFlagNoClear) ? 0 : flags;
    uint32_t result = 0;
    uint32_t remaining = timeout;
    uint32_t start = kova_get_tick();

    for (;;) {
        uint32_t received = 0;
        if (!rtos_task_notify_wait(KOVA_THREAD_FLAGS_SLOT, 0, clear, &received, remaining)) {
            return timeout ? KovaFlagErrorTimeout : KovaFlagErrorResource;
        }
        result = (result & flags) | received;
        if (kova_thread_flags_satisfied(result, flags, options))
            return result;
        if (timeout == 0)
            return KovaFlagErrorResource;
        // An endless wait stays endless; otherwise only the time left of the whole call.
        if (timeout != KovaWaitForever) {
            uint32_t elapsed = kova_get_tick() - start;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
}

void kova_thread_init(void) {
    kova_check(kova_thread_finished == NULL);
    kova_thread_finished =
        kova_message_queue_alloc(KOVA_THREAD_FINISHED_QUEUE_LENGTH, sizeof(KovaThread*));
}

void kova_thread_scrub(void) {
    kova_thread_scrubber = kova_thread_get_current_id();
    for (;;) {
        KovaThread* thread = NULL;
        kova_check(
            kova_message_queue_get(kova_thread_finished, &thread, KovaWaitForever) == KovaStatusOk);

        // The slot is read before the task is deleted: afterwards the kernel no longer knows it.
        RtosTask* task = (RtosTask*)thread;
        void* record = rtos_task_get_tls(task, KOVA_THREAD_TLS_INDEX);
        rtos_task_set_tls(task, KOVA_THREAD_TLS_INDEX, NULL);
        rtos_task_delete(task);
        kova_check(record == thread);

        // Marked before the state changes, so a joiner that sees Stopped also sees the mark.
        kova_thread_notifying_stopped = thread;
        kova_thread_set_state(thread, KovaThreadStateStopped);
        kova_thread_notifying_stopped = NULL;
    }
}

// ---- Time ---------------------------------------------------------------------------------

uint32_t kova_get_tick(void) {
    if (kova_kernel_is_irq_or_masked())
        return rtos_tick_get_from_isr();
    return rtos_tick_get();
}

uint32_t kova_ms_to_ticks(uint32_t ms) {
    return ms;
}

void kova_delay_tick(uint32_t ticks) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(rtos_task_get_current() != rtos_task_get_idle());
    rtos_task_delay(ticks);
}

void kova_delay_ms(uint32_t ms) {
    if (!kova_kernel_is_irq_or_masked() && kova_kernel_is_running()) {
        // The current tick is already partly over: one more makes at least `ms` full ones.
        if (ms > 0 && ms < KovaWaitForever - 1) {
            kova_delay_tick(ms + 1);
        } else {
            kova_delay_tick(ms);
        }
        return;
    }
    for (uint32_t i = 0; i < ms; i++) {
        kova_delay_us(1000);
    }
}

void kova_delay_us(uint32_t us) {
    // Counted in pieces well inside the counter's wrap, so any delay works.
    uint64_t cycles = (uint64_t)us * KOVA_HAL_CORTEX_CYCLES_PER_US;
    while (cycles > 0) {
        uint32_t piece = cycles > 0x40000000u ? 0x40000000u : (uint32_t)cycles;
        uint32_t start = DWT->CYCCNT;
        while ((uint32_t)(DWT->CYCCNT - start) < piece) {
        }
        cycles -= piece;
    }
}
