// The heap: a first-fit free list in address order, neighbours merged on free.
#include <kova/core/memmgr.h>

#include "memmgr_internal.h"

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <hal/memory/kova_hal_memory.h>

#include <rtos.h>

#include <string.h>

// The header in front of every block: 8 bytes in both builds. The link is a 32-bit reference (a
// byte offset from heap_origin, 0 for none) rather than a pointer, so the header keeps its size
// on a 64-bit simulation host.
typedef struct A_BLOCK_LINK {
    uint32_t pxNextFreeBlock; // next free block in address order; 0 while allocated
    uint32_t xBlockSize;      // whole block with its header; xBlockAllocatedBit while allocated
} A_BLOCK_LINK;

static_assert(sizeof(A_BLOCK_LINK) == MEMMGR_HEADER_SIZE, "block header must be 8 bytes");

#define MEMMGR_ALIGNMENT 8u
// A block is split only when more than this would be left over.
#define MEMMGR_SPLIT_THRESHOLD (2u * MEMMGR_HEADER_SIZE)
// Requests from here up can never be served (on the device: the size's top bit).
#define MEMMGR_SIZE_LIMIT ((size_t)0x80000000u)

static constinit A_BLOCK_LINK xStart = {0, 0};
static constinit A_BLOCK_LINK* pxEnd = NULL; // NULL until the first allocation
// One header below the first block, so that no block has reference 0.
static constinit uint8_t* heap_origin = NULL;
static constinit uint8_t* heap_first = NULL;
static constinit size_t heap_region_size = 0;
static constinit size_t xFreeBytesRemaining = 0;
static constinit size_t xMinimumEverFreeBytesRemaining = 0;
static constinit uint32_t xBlockAllocatedBit = 0;

static uint32_t memmgr_ref(const A_BLOCK_LINK* block) {
    return (uint32_t)((const uint8_t*)block - heap_origin);
}

static A_BLOCK_LINK* memmgr_next(const A_BLOCK_LINK* block) {
    return block->pxNextFreeBlock ? (A_BLOCK_LINK*)(heap_origin + block->pxNextFreeBlock) : NULL;
}

static A_BLOCK_LINK* memmgr_header(const void* payload) {
    return (A_BLOCK_LINK*)((uint8_t*)payload - MEMMGR_HEADER_SIZE);
}

static uint8_t* memmgr_end_of(A_BLOCK_LINK* block) {
    return (uint8_t*)block + block->xBlockSize;
}

static void memmgr_heap_init(void) {
    KovaHalMemoryRegion region;
    kova_check(kova_hal_memory_get_region(0, &region));
    uintptr_t start = (uintptr_t)region.start;
    uintptr_t aligned = (start + MEMMGR_ALIGNMENT - 1) & ~(uintptr_t)(MEMMGR_ALIGNMENT - 1);
    kova_check(region.size_bytes > (aligned - start) + 2 * MEMMGR_HEADER_SIZE);
    size_t size = region.size_bytes - (aligned - start);
    // Block sizes must stay clear of the allocated bit.
    kova_check(size < MEMMGR_SIZE_LIMIT);

    uintptr_t end = (aligned + size - MEMMGR_HEADER_SIZE) & ~(uintptr_t)(MEMMGR_ALIGNMENT - 1);
    heap_origin = (uint8_t*)aligned - MEMMGR_HEADER_SIZE;
    heap_first = (uint8_t*)aligned;
    heap_region_size = region.size_bytes;

    pxEnd = (A_BLOCK_LINK*)end;
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = 0;

    A_BLOCK_LINK* first = (A_BLOCK_LINK*)aligned;
    first->xBlockSize = (uint32_t)(end - aligned);
    first->pxNextFreeBlock = memmgr_ref(pxEnd);
    xStart.pxNextFreeBlock = memmgr_ref(first);
    xStart.xBlockSize = 0;

    xFreeBytesRemaining = first->xBlockSize;
    xMinimumEverFreeBytesRemaining = first->xBlockSize;
    xBlockAllocatedBit = 0x80000000u;
    // The thread accounting starts empty: its list head is zero-initialised static data.
}

// Links a free block into the list at its address, merging it with a free neighbour on either
// side; so no two free blocks are ever adjacent.
static void memmgr_insert_free_block(A_BLOCK_LINK* block) {
    A_BLOCK_LINK* before = &xStart;
    while (memmgr_next(before) < block)
        before = memmgr_next(before);
    A_BLOCK_LINK* after = memmgr_next(before);

    if (before != &xStart && memmgr_end_of(before) == (uint8_t*)block) {
        before->xBlockSize += block->xBlockSize;
        block = before;
    }
    if (after != pxEnd && memmgr_end_of(block) == (uint8_t*)after) {
        block->xBlockSize += after->xBlockSize;
        block->pxNextFreeBlock = after->pxNextFreeBlock;
    } else {
        block->pxNextFreeBlock = memmgr_ref(after);
    }
    if (block != before)
        before->pxNextFreeBlock = memmgr_ref(block);
}

// The block size that serves `size` payload bytes, or 0 when none can.
static size_t memmgr_wanted_size(size_t size) {
    if (size == 0 || size >= MEMMGR_SIZE_LIMIT)
        return 0;
    return (size + MEMMGR_HEADER_SIZE + MEMMGR_ALIGNMENT - 1) & ~(size_t)(MEMMGR_ALIGNMENT - 1);
}

// First fit; NULL when no free block is large enough.
static void* memmgr_take_block(size_t wanted) {
    if (wanted == 0 || wanted > xFreeBytesRemaining)
        return NULL;
    A_BLOCK_LINK* before = &xStart;
    A_BLOCK_LINK* block = memmgr_next(before);
    while (block != pxEnd && block->xBlockSize < wanted) {
        before = block;
        block = memmgr_next(block);
    }
    if (block == pxEnd)
        return NULL;

    before->pxNextFreeBlock = block->pxNextFreeBlock;
    if (block->xBlockSize - wanted > MEMMGR_SPLIT_THRESHOLD) {
        A_BLOCK_LINK* rest = (A_BLOCK_LINK*)((uint8_t*)block + wanted);
        if (((uintptr_t)rest & (MEMMGR_ALIGNMENT - 1)) != 0)
            kova_crash("FreeRTOS Assert");
        rest->xBlockSize = block->xBlockSize - (uint32_t)wanted;
        memmgr_insert_free_block(rest);
        block->xBlockSize = (uint32_t)wanted;
    }
    xFreeBytesRemaining -= block->xBlockSize;
    if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining)
        xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
    block->xBlockSize |= xBlockAllocatedBit;
    block->pxNextFreeBlock = 0;
    return (uint8_t*)block + MEMMGR_HEADER_SIZE;
}

void* pvPortMalloc(size_t size) {
    if (kova_kernel_is_irq())
        kova_crash("memmgt in ISR");
    rtos_scheduler_suspend_all();
    if (!pxEnd)
        memmgr_heap_init();
    void* payload = memmgr_take_block(memmgr_wanted_size(size));
    if (payload)
        memmgr_trace_block_allocated(
            payload, memmgr_header(payload)->xBlockSize & ~xBlockAllocatedBit);
    rtos_scheduler_resume_all();

    if (((uintptr_t)payload & (MEMMGR_ALIGNMENT - 1)) != 0)
        kova_crash("FreeRTOS Assert");
    if (!payload)
        kova_crash(size ? "out of memory" : "malloc(0)");
    // The whole payload, not just `size` bytes: a block handed out whole may reach over the
    // header of a neighbour it was merged with, and realloc copies the whole old payload.
    memset(
        payload,
        0,
        (memmgr_header(payload)->xBlockSize & ~xBlockAllocatedBit) - MEMMGR_HEADER_SIZE);
    return payload;
}

static bool memmgr_in_heap(const void* payload) {
    const uint8_t* at = (const uint8_t*)payload;
    return pxEnd && at >= heap_first + MEMMGR_HEADER_SIZE && at < (const uint8_t*)pxEnd;
}

// The size of the allocated block behind `payload`, or 0 when its header does not show one: a
// block that is not marked allocated, or whose link is set, was freed already or had its header
// overwritten by the block below it.
static size_t memmgr_allocated_size(const void* payload) {
    const A_BLOCK_LINK* block = memmgr_header(payload);
    if (!(block->xBlockSize & xBlockAllocatedBit) || block->pxNextFreeBlock != 0)
        return 0;
    return block->xBlockSize & ~xBlockAllocatedBit;
}

size_t memmgr_heap_block_size(const void* payload) {
    // Only addresses inside the heap are read as headers.
    kova_assert(memmgr_in_heap(payload));
    size_t size = memmgr_allocated_size(payload);
    if (size == 0)
        kova_crash("FreeRTOS Assert");
    return size;
}

size_t memmgr_heap_recorded_block_size(const void* payload) {
    return memmgr_allocated_size(payload);
}

void vPortFree(void* ptr) {
    if (kova_kernel_is_irq())
        kova_crash("memmgt in ISR");
    if (!ptr)
        return;
    size_t size = memmgr_heap_block_size(ptr);
    A_BLOCK_LINK* block = memmgr_header(ptr);
    block->xBlockSize = (uint32_t)size;

    rtos_scheduler_suspend_all();
    kova_assert(size >= MEMMGR_HEADER_SIZE && size < heap_region_size);
    xFreeBytesRemaining += size;
    memmgr_trace_block_freed(ptr);
    memset(ptr, 0, size - MEMMGR_HEADER_SIZE);
    memmgr_insert_free_block(block);
    rtos_scheduler_resume_all();
}

size_t xPortGetTotalHeapSize(void) {
    KovaHalMemoryRegion region;
    return kova_hal_memory_get_region(0, &region) ? region.size_bytes : 0;
}

size_t xPortGetFreeHeapSize(void) {
    return xFreeBytesRemaining;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return xMinimumEverFreeBytesRemaining;
}
