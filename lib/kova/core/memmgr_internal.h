#pragma once
// Between the heap's free list and its per-thread accounting (not for other modules). Every
// call here runs with the scheduler suspended.

#include <kova/core/base.h>

// Every block starts with a header of this size; the payload follows it.
#define MEMMGR_HEADER_SIZE 8u

// The block behind an allocated payload: its whole size, header included. Crashes as vPortFree
// does for a pointer outside the heap ("kova_assert failed") or one that is not allocated
// ("FreeRTOS Assert").
size_t memmgr_heap_block_size(const void* payload);
// The same for an address the accounting recorded earlier: 0 when its header no longer shows an
// allocated block (the block was freed, perhaps merged into a larger free one).
size_t memmgr_heap_recorded_block_size(const void* payload);

// The accounting's view of allocations and frees by the running thread.
void memmgr_trace_block_allocated(void* payload, size_t block_size);
void memmgr_trace_block_freed(void* payload);
