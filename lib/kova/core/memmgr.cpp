// The standard allocation functions and the pool, over the heap.
//
// No standard header here: the host declares these functions noexcept, and the simulation must be
// able to unwind a halted firmware thread through them when it tears a machine down (on the
// simulated board the build renames them so that only firmware calls reach them).
#include <kova/core/memmgr.h>

#include "memmgr_internal.h"

#include <kova/core/check.h>

#include <hal/memory/kova_hal_memory.h>

extern "C" void* malloc(size_t size) {
    return pvPortMalloc(size);
}

extern "C" void free(void* ptr) {
    vPortFree(ptr);
}

extern "C" void* calloc(size_t count, size_t size) {
    uint32_t total;
    if (__builtin_mul_overflow(count, size, &total))
        kova_crash("out of memory");
    return pvPortMalloc(total);
}

// Never grows in place: a new block, the old contents copied, the old block freed.
extern "C" void* realloc(void* ptr, size_t size) {
    if (size == 0) {
        vPortFree(ptr);
        return NULL;
    }
    void* block = pvPortMalloc(size);
    if (ptr) {
        size_t old_payload = memmgr_heap_block_size(ptr) - MEMMGR_HEADER_SIZE;
        __builtin_memcpy(block, ptr, old_payload < size ? old_payload : size);
        vPortFree(ptr);
    }
    return block;
}

extern "C" char* strdup(const char* text) {
    kova_check(text);
    size_t size = __builtin_strlen(text) + 1;
    char* copy = (char*)pvPortMalloc(size);
    __builtin_memcpy(copy, text, size);
    return copy;
}

void* memmgr_alloc_from_pool(size_t size) {
    void* memory = kova_hal_memory_alloc_pool(size);
    return memory ? memory : pvPortMalloc(size);
}
