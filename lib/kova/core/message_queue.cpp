// Message queue: kernel queue control block, loop link and message storage in one heap block.
#include <kova/core/message_queue.h>

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <rtos.h>
#include <stdlib.h>

struct KovaMessageQueue {
    RtosStaticQueue container;
    KovaEventLoopLink link;
    // msg_count * msg_size bytes of storage follow in the same block
};

static RtosQueue* kova_message_queue_handle(KovaMessageQueue* queue) {
    kova_check(queue);
    return (RtosQueue*)&queue->container;
}

KovaMessageQueue* kova_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(msg_count > 0 && msg_size > 0);
    kova_check(msg_size <= (SIZE_MAX - sizeof(KovaMessageQueue)) / msg_count);

    KovaMessageQueue* queue =
        (KovaMessageQueue*)malloc(sizeof(KovaMessageQueue) + (size_t)msg_count * msg_size);
    uint8_t* storage = (uint8_t*)(queue + 1);
    RtosQueue* handle = rtos_queue_create_static(msg_count, msg_size, storage, &queue->container);
    kova_check(handle == (RtosQueue*)&queue->container);
    return queue;
}

static KovaStatus kova_message_queue_failed(uint32_t timeout) {
    return timeout ? KovaStatusErrorTimeout : KovaStatusErrorResource;
}

KovaStatus kova_message_queue_put(KovaMessageQueue* queue, const void* msg_ptr, uint32_t timeout) {
    RtosQueue* handle = kova_message_queue_handle(queue);

    if (kova_kernel_is_irq_or_masked()) {
        if (!msg_ptr || timeout != 0)
            return KovaStatusErrorParameter;
        bool yield = false;
        if (!rtos_queue_send_from_isr(handle, msg_ptr, &yield))
            return KovaStatusErrorResource;
        kova_event_loop_link_notify(&queue->link, KovaEventLoopEventIn);
        rtos_yield_from_isr(yield);
        return KovaStatusOk;
    }

    if (!msg_ptr)
        return KovaStatusErrorParameter;
    if (!rtos_queue_send(handle, msg_ptr, timeout))
        return kova_message_queue_failed(timeout);
    kova_event_loop_link_notify(&queue->link, KovaEventLoopEventIn);
    return KovaStatusOk;
}

KovaStatus kova_message_queue_get(KovaMessageQueue* queue, void* msg_ptr, uint32_t timeout) {
    RtosQueue* handle = kova_message_queue_handle(queue);

    if (kova_kernel_is_irq_or_masked()) {
        if (!msg_ptr || timeout != 0)
            return KovaStatusErrorParameter;
        bool yield = false;
        if (!rtos_queue_receive_from_isr(handle, msg_ptr, &yield))
            return KovaStatusErrorResource;
        kova_event_loop_link_notify(&queue->link, KovaEventLoopEventOut);
        rtos_yield_from_isr(yield);
        return KovaStatusOk;
    }

    if (!msg_ptr)
        return KovaStatusErrorParameter;
    if (!rtos_queue_receive(handle, msg_ptr, timeout))
        return kova_message_queue_failed(timeout);
    kova_event_loop_link_notify(&queue->link, KovaEventLoopEventOut);
    return KovaStatusOk;
}

uint32_t kova_message_queue_get_count(KovaMessageQueue* queue) {
    RtosQueue* handle = kova_message_queue_handle(queue);
    if (kova_kernel_is_irq_or_masked())
        return rtos_queue_messages_waiting_from_isr(handle);
    return rtos_queue_messages_waiting(handle);
}

uint32_t kova_message_queue_get_space(KovaMessageQueue* queue) {
    RtosQueue* handle = kova_message_queue_handle(queue);
    if (kova_kernel_is_irq_or_masked())
        return rtos_queue_spaces_available_from_isr(handle);
    return rtos_queue_spaces_available(handle);
}

// ---- Event loop contract -----------------------------------------------------------------

static KovaEventLoopLink* kova_message_queue_event_loop_get_link(void* object) {
    kova_assert(object);
    return &((KovaMessageQueue*)object)->link;
}

static bool kova_message_queue_event_loop_get_level(void* object, KovaEventLoopEvent event) {
    kova_assert(object);
    KovaMessageQueue* queue = (KovaMessageQueue*)object;
    if (event == KovaEventLoopEventIn)
        return kova_message_queue_get_count(queue) > 0;
    if (event == KovaEventLoopEventOut)
        return kova_message_queue_get_space(queue) > 0;
    kova_crash(NULL);
}

const KovaEventLoopContract kova_message_queue_event_loop_contract = {
    kova_message_queue_event_loop_get_link,
    kova_message_queue_event_loop_get_level,
};
