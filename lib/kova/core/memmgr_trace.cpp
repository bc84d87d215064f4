// Per-thread heap accounting: which traced thread holds which block.
//
// The records live on the heap they describe. A nesting depth switches recording off while the
// accounting allocates or frees its own records, so they are never recorded themselves. All of
// it runs with the scheduler suspended, so the global list and depth need no other lock.
#include <kova/core/memmgr.h>

#include "memmgr_internal.h"

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <rtos.h>

typedef struct MemmgrTraceBlock {
    struct MemmgrTraceBlock* next;
    void* payload;
    size_t block_size; // header included
} MemmgrTraceBlock;

typedef struct MemmgrTraceThread {
    struct MemmgrTraceThread* next;
    KovaThreadId thread_id;
    MemmgrTraceBlock* blocks;
} MemmgrTraceThread;

static constinit MemmgrTraceThread* memmgr_trace_threads = NULL;
static constinit uint32_t memmgr_trace_depth = 0;

static MemmgrTraceThread** memmgr_trace_find(KovaThreadId thread_id) {
    MemmgrTraceThread** link = &memmgr_trace_threads;
    while (*link && (*link)->thread_id != thread_id)
        link = &(*link)->next;
    return link;
}

// The running thread's record when this allocation or free is to be recorded.
static MemmgrTraceThread* memmgr_trace_current(void) {
    if (memmgr_trace_depth || !memmgr_trace_threads || !kova_kernel_is_started())
        return NULL;
    RtosTask* task = rtos_task_get_current();
    return task ? *memmgr_trace_find(task) : NULL;
}

void memmgr_trace_block_allocated(void* payload, size_t block_size) {
    MemmgrTraceThread* thread = memmgr_trace_current();
    if (!thread)
        return;
    memmgr_trace_depth++;
    MemmgrTraceBlock* entry = (MemmgrTraceBlock*)pvPortMalloc(sizeof(MemmgrTraceBlock));
    memmgr_trace_depth--;
    entry->payload = payload;
    entry->block_size = block_size;
    entry->next = thread->blocks;
    thread->blocks = entry;
}

void memmgr_trace_block_freed(void* payload) {
    MemmgrTraceThread* thread = memmgr_trace_current();
    if (!thread)
        return;
    MemmgrTraceBlock** link = &thread->blocks;
    while (*link && (*link)->payload != payload)
        link = &(*link)->next;
    MemmgrTraceBlock* entry = *link;
    if (!entry)
        return; // allocated by another thread, or before tracing began
    *link = entry->next;
    memmgr_trace_depth++;
    vPortFree(entry);
    memmgr_trace_depth--;
}

void memmgr_heap_enable_thread_trace(KovaThreadId thread_id) {
    rtos_scheduler_suspend_all();
    MemmgrTraceThread** link = memmgr_trace_find(thread_id);
    kova_check(*link == NULL);
    memmgr_trace_depth++;
    MemmgrTraceThread* thread = (MemmgrTraceThread*)pvPortMalloc(sizeof(MemmgrTraceThread));
    memmgr_trace_depth--;
    thread->thread_id = thread_id;
    *link = thread;
    rtos_scheduler_resume_all();
}

void memmgr_heap_disable_thread_trace(KovaThreadId thread_id) {
    rtos_scheduler_suspend_all();
    MemmgrTraceThread** link = memmgr_trace_find(thread_id);
    MemmgrTraceThread* thread = *link;
    kova_check(thread);
    *link = thread->next;
    memmgr_trace_depth++;
    while (thread->blocks) {
        MemmgrTraceBlock* entry = thread->blocks;
        thread->blocks = entry->next;
        vPortFree(entry);
    }
    vPortFree(thread);
    memmgr_trace_depth--;
    rtos_scheduler_resume_all();
}

size_t memmgr_heap_get_thread_memory(KovaThreadId thread_id) {
    rtos_scheduler_suspend_all();
    MemmgrTraceThread* thread = *memmgr_trace_find(thread_id);
    size_t held = MEMMGR_HEAP_NOT_TRACED;
    if (thread) {
        held = 0;
        // A block freed by another thread is still listed; its header tells.
        for (MemmgrTraceBlock* entry = thread->blocks; entry; entry = entry->next)
            held += memmgr_heap_recorded_block_size(entry->payload);
    }
    rtos_scheduler_resume_all();
    return held;
}
