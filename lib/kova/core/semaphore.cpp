// Semaphore: kernel semaphore control block and loop link in one heap block.
#include <kova/core/semaphore.h>

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <rtos.h>
#include <stdlib.h>

struct KovaSemaphore {
    RtosStaticQueue container;
    KovaEventLoopLink link;
};

static RtosQueue* kova_semaphore_handle(KovaSemaphore* semaphore) {
    kova_check(semaphore);
    return (RtosQueue*)&semaphore->container;
}

KovaSemaphore* kova_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    kova_check(!kova_kernel_is_irq());
    kova_check(max_count > 0 && initial_count <= max_count);

    KovaSemaphore* semaphore = (KovaSemaphore*)malloc(sizeof(KovaSemaphore));
    RtosQueue* handle = NULL;
    if (max_count == 1) {
        handle = rtos_semaphore_create_binary_static(&semaphore->container);
        kova_check(handle == (RtosQueue*)&semaphore->container);
        if (initial_count)
            kova_check(rtos_semaphore_give(handle));
    } else {
        handle =
            rtos_semaphore_create_counting_static(max_count, initial_count, &semaphore->container);
        kova_check(handle == (RtosQueue*)&semaphore->container);
    }
    return semaphore;
}

KovaStatus kova_semaphore_acquire(KovaSemaphore* semaphore, uint32_t timeout) {
    RtosQueue* handle = kova_semaphore_handle(semaphore);

    if (kova_kernel_is_irq()) {
        if (timeout != 0)
            return KovaStatusErrorParameter;
        bool yield = false;
        if (!rtos_semaphore_take_from_isr(handle, &yield))
            return KovaStatusErrorResource;
        kova_event_loop_link_notify(&semaphore->link, KovaEventLoopEventOut);
        rtos_yield_from_isr(yield);
        return KovaStatusOk;
    }

    if (!rtos_semaphore_take(handle, timeout)) {
        return timeout ? KovaStatusErrorTimeout : KovaStatusErrorResource;
    }
    kova_event_loop_link_notify(&semaphore->link, KovaEventLoopEventOut);
    return KovaStatusOk;
}

KovaStatus kova_semaphore_release(KovaSemaphore* semaphore) {
    RtosQueue* handle = kova_semaphore_handle(semaphore);

    if (kova_kernel_is_irq()) {
        bool yield = false;
        if (!rtos_semaphore_give_from_isr(handle, &yield))
            return KovaStatusErrorResource;
        kova_event_loop_link_notify(&semaphore->link, KovaEventLoopEventIn);
        rtos_yield_from_isr(yield);
        return KovaStatusOk;
    }

    if (!rtos_semaphore_give(handle))
        return KovaStatusErrorResource;
    kova_event_loop_link_notify(&semaphore->link, KovaEventLoopEventIn);
    return KovaStatusOk;
}

uint32_t kova_semaphore_get_count(KovaSemaphore* semaphore) {
    RtosQueue* handle = kova_semaphore_handle(semaphore);
    if (kova_kernel_is_irq())
        return rtos_queue_messages_waiting_from_isr(handle);
    return rtos_queue_messages_waiting(handle);
}

uint32_t kova_semaphore_get_space(KovaSemaphore* semaphore) {
    RtosQueue* handle = kova_semaphore_handle(semaphore);
    if (kova_kernel_is_irq_or_masked())
        return rtos_queue_spaces_available_from_isr(handle);
    return rtos_queue_spaces_available(handle);
}

// ---- Event loop contract -----------------------------------------------------------------

static KovaEventLoopLink* kova_semaphore_event_loop_get_link(void* object) {
    kova_assert(object);
    return &((KovaSemaphore*)object)->link;
}

static bool kova_semaphore_event_loop_get_level(void* object, KovaEventLoopEvent event) {
    kova_assert(object);
    KovaSemaphore* semaphore = (KovaSemaphore*)object;
    if (event == KovaEventLoopEventIn)
        return kova_semaphore_get_count(semaphore) > 0;
    if (event == KovaEventLoopEventOut)
        return kova_semaphore_get_space(semaphore) > 0;
    kova_crash(NULL);
}

const KovaEventLoopContract kova_semaphore_event_loop_contract = {
    kova_semaphore_event_loop_get_link,
    kova_semaphore_event_loop_get_level,
};
