#pragma once
// Memory layout of the board as the memory manager and the thread module see it: the heap
// region, the dedicated pool and the heap-track mode.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} KovaHalMemoryRegion;

// Which threads the memory manager accounts for (decided when a thread is created).
typedef enum {
    KovaHalMemoryHeapTrackModeNone = 0, // no thread
    KovaHalMemoryHeapTrackModeMain = 1, // no thread either (the thread module treats it as None)
    KovaHalMemoryHeapTrackModeTree = 2, // threads created by a traced thread
    KovaHalMemoryHeapTrackModeAll = 3,  // every thread
} KovaHalMemoryHeapTrackMode;

// Any context. Heap region `index`; false when the board has no such region. Region 0 runs
// from the end of the image's static data to the start of the start-up stack.
bool kova_hal_memory_get_region(uint32_t index, KovaHalMemoryRegion* region);

// Thread context. Memory from the board's dedicated pool, or NULL when it cannot serve the
// request. This board has no pool: it always answers NULL.
void* kova_hal_memory_alloc_pool(size_t size);

// Any context.
KovaHalMemoryHeapTrackMode kova_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
