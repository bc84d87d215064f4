#pragma once
// The system heap: one first-fit free list in address order with coalescing, over the region
// board support gives. Its contract is strict: an allocation never returns NULL (running out of
// memory stops the system), returned memory is zero-filled, freed memory is zeroed too, and
// allocating or freeing from an interrupt handler stops the system with "memmgt in ISR".
// The heap is protected by suspending the scheduler, so interrupt handlers keep running while a
// thread allocates.
//
// The standard malloc, free, calloc, realloc and strdup are this heap (the firmware defines
// them); include <stdlib.h> / <string.h> for their declarations.
//
// Crash messages: "memmgt in ISR" (any call from an interrupt handler), "malloc(0)",
// "out of memory" (also for sizes with the top bit set and calloc products beyond 32 bits),
// "FreeRTOS Assert" (freeing a block that is not allocated, e.g. a double free, or a damaged
// header), "kova_assert failed" (freeing a pointer outside the heap), "kova_check failed"
// (strdup(NULL), accounting misuse).

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// Thread context. The heap entry points behind malloc/free, under the names the system uses.
void* pvPortMalloc(size_t size);
void vPortFree(void* ptr);

// Thread context. Board support's dedicated pool first, then malloc. Used for the kernel's idle
// and timer tasks and for service threads; this board has no pool, so it always ends in malloc.
void* memmgr_alloc_from_pool(size_t size);

// Any context (plain reads). The region's size in bytes; the sum of free blocks, headers
// included (0 before the first allocation); the lowest that sum has ever been.
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

// Per-thread accounting (thread context). While a thread is traced, every block it allocates is
// recorded against it and every block it frees is dropped; a block freed by another thread stays
// recorded with the thread that allocated it.
// Enabling a traced thread or disabling an untraced one: "kova_check failed".
void memmgr_heap_enable_thread_trace(KovaThreadId thread_id);
void memmgr_heap_disable_thread_trace(KovaThreadId thread_id);
// Bytes (headers included) of the thread's recorded blocks that are still allocated, or
// MEMMGR_HEAP_NOT_TRACED when the thread is not traced.
#define MEMMGR_HEAP_NOT_TRACED ((size_t)0xFFFFFFFFu)
size_t memmgr_heap_get_thread_memory(KovaThreadId thread_id);

#ifdef __cplusplus
}
#endif
