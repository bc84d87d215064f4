// Stream buffer: kernel stream buffer control block, loop link and storage in one heap block.
#include <kova/core/stream_buffer.h>

#include <kova/core/check.h>
#include <kova/core/kernel.h>

#include <rtos.h>
#include <stdlib.h>

struct KovaStreamBuffer {
    RtosStaticStreamBuffer container;
    KovaEventLoopLink link;
    size_t trigger_level;
    // size + 1 bytes of storage follow: the kernel keeps one byte free to tell full from empty
};

static RtosStreamBuffer* kova_stream_buffer_handle(KovaStreamBuffer* stream_buffer) {
    kova_check(stream_buffer);
    return (RtosStreamBuffer*)&stream_buffer->container;
}

KovaStreamBuffer* kova_stream_buffer_alloc(size_t size, size_t trigger_level) {
    kova_check(size > 0);
    kova_check(size < SIZE_MAX - sizeof(KovaStreamBuffer) - 1);

    KovaStreamBuffer* stream_buffer =
        (KovaStreamBuffer*)malloc(sizeof(KovaStreamBuffer) + size + 1);
    uint8_t* storage = (uint8_t*)(stream_buffer + 1);
    RtosStreamBuffer* handle = rtos_stream_buffer_create_static(
        size + 1, trigger_level, storage, &stream_buffer->container);
    kova_check(handle == (RtosStreamBuffer*)&stream_buffer->container);
    stream_buffer->trigger_level = trigger_level;
    return stream_buffer;
}

void kova_stream_buffer_free(KovaStreamBuffer* stream_buffer) {
    RtosStreamBuffer* handle = kova_stream_buffer_handle(stream_buffer);
    kova_check(stream_buffer->link.item_in == NULL && stream_buffer->link.item_out == NULL);
    rtos_stream_buffer_delete(handle);
    free(stream_buffer);
}

size_t kova_stream_buffer_send(
    KovaStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
    RtosStreamBuffer* handle = kova_stream_buffer_handle(stream_buffer);
    kova_check(data || length == 0);

    size_t stored;
    if (kova_kernel_is_irq()) {
        bool yield = false;
        stored = rtos_stream_buffer_send_from_isr(handle, data, length, &yield);
        rtos_yield_from_isr(yield);
    } else {
        stored = rtos_stream_buffer_send(handle, data, length, timeout);
    }

    if (stored > 0 && rtos_stream_buffer_bytes_available(handle) >= stream_buffer->trigger_level) {
        kova_event_loop_link_notify(&stream_buffer->link, KovaEventLoopEventIn);
    }
    return stored;
}

size_t kova_stream_buffer_receive(
    KovaStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
    RtosStreamBuffer* handle = kova_stream_buffer_handle(stream_buffer);
    kova_check(data || length == 0);

    size_t taken;
    if (kova_kernel_is_irq()) {
        bool yield = false;
        taken = rtos_stream_buffer_receive_from_isr(handle, data, length, &yield);
        rtos_yield_from_isr(yield);
    } else {
        taken = rtos_stream_buffer_receive(handle, data, length, timeout);
    }

    if (taken > 0)
        kova_event_loop_link_notify(&stream_buffer->link, KovaEventLoopEventOut);
    return taken;
}

size_t kova_stream_buffer_bytes_available(KovaStreamBuffer* stream_buffer) {
    return rtos_stream_buffer_bytes_available(kova_stream_buffer_handle(stream_buffer));
}

// ---- Event loop contract -----------------------------------------------------------------

static KovaEventLoopLink* kova_stream_buffer_event_loop_get_link(void* object) {
    kova_assert(object);
    return &((KovaStreamBuffer*)object)->link;
}

static bool kova_stream_buffer_event_loop_get_level(void* object, KovaEventLoopEvent event) {
    kova_assert(object);
    RtosStreamBuffer* handle = kova_stream_buffer_handle((KovaStreamBuffer*)object);
    if (event == KovaEventLoopEventIn)
        return rtos_stream_buffer_bytes_available(handle) > 0;
    if (event == KovaEventLoopEventOut)
        return rtos_stream_buffer_spaces_available(handle) > 0;
    kova_crash(NULL);
}

const KovaEventLoopContract kova_stream_buffer_event_loop_contract = {
    kova_stream_buffer_event_loop_get_link,
    kova_stream_buffer_event_loop_get_level,
};
