// Memory layout of the board.
#include <hal/memory/kova_hal_memory.h>

// Placed by the linker script: the heap runs from the end of the static data up to the start-up
// stack at the top of RAM.
extern "C" uint8_t _sheap[];
extern "C" uint8_t _eheap[];

bool kova_hal_memory_get_region(uint32_t index, KovaHalMemoryRegion* region) {
    if (index != 0)
        return false;
    region->start = _sheap;
    region->size_bytes = (size_t)(_eheap - _sheap);
    return true;
}

void* kova_hal_memory_alloc_pool(size_t size) {
    return NULL;
}

KovaHalMemoryHeapTrackMode kova_hal_memory_get_heap_track_mode(void) {
    return KovaHalMemoryHeapTrackModeNone;
}
