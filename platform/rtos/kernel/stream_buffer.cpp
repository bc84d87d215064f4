// Stream buffers: a byte ring for one writer and one reader at a time. A reader that finds the
// ring empty sleeps until the writer has brought the trigger level.
#include "kernel_internal.h"
#include "port.h"

#include <string.h>

typedef struct {
    uint32_t magic;
    size_t size; // ring bytes; one stays free to tell full from empty
    size_t trigger;
    size_t read;
    size_t write;
    uint8_t* storage;
    RtosList readers;
    RtosList writers;
} RtosStreamCb;

static_assert(
    sizeof(RtosStreamCb) <= sizeof(RtosStaticStreamBuffer), "stream buffer storage too small");

static RtosStreamCb* rtos_stream_cb(RtosStreamBuffer* buffer) {
    RtosStreamCb* s = (RtosStreamCb*)buffer;
    RTOS_ASSERT(s && s->magic == RTOS_STREAM_MAGIC);
    return s;
}

static size_t rtos_stream_available(const RtosStreamCb* s) {
    return (s->write + s->size - s->read) % s->size;
}

static size_t rtos_stream_space(const RtosStreamCb* s) {
    return s->size - 1 - rtos_stream_available(s);
}

RtosStreamBuffer* rtos_stream_buffer_create_static(
    size_t storage_size, size_t trigger_level, uint8_t* storage, RtosStaticStreamBuffer* cb) {
    if (!cb || !storage || storage_size < 2 || trigger_level > storage_size - 1)
        return NULL;
    RtosStreamCb* s = (RtosStreamCb*)cb;
    memset(s, 0, sizeof(*s));
    s->magic = RTOS_STREAM_MAGIC;
    s->size = storage_size;
    s->trigger = trigger_level ? trigger_level : 1;
    s->storage = storage;
    return (RtosStreamBuffer*)s;
}

void rtos_stream_buffer_delete(RtosStreamBuffer* buffer) {
    RtosStreamCb* s = rtos_stream_cb(buffer);
    RTOS_ASSERT(!s->readers.count && !s->writers.count);
    s->magic = 0;
}

// Inside a critical section. Returns whether a woken reader is more urgent than the caller.
static bool rtos_stream_put(RtosStreamCb* s, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        s->storage[s->write] = data[i];
        s->write = (s->write + 1) % s->size;
    }
    return length && rtos_stream_available(s) >= s->trigger && rtos_wake_first(&s->readers);
}

static bool rtos_stream_get(RtosStreamCb* s, uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        data[i] = s->storage[s->read];
        s->read = (s->read + 1) % s->size;
    }
    return length && rtos_wake_first(&s->writers);
}

size_t rtos_stream_buffer_send(
    RtosStreamBuffer* buffer, const void* data, size_t length, RtosTick timeout) {
    RtosStreamCb* s = rtos_stream_cb(buffer);
    // More than the ring holds can never fit; waiting for an empty ring is the most there is.
    size_t wanted = length < s->size - 1 ? length : s->size - 1;
    RtosTimeout t;
    rtos_timeout_begin(&t, timeout);
    for (;;) {
        rtos_port_critical_enter();
        size_t space = rtos_stream_space(s);
        RtosTick left = rtos_timeout_left(&t);
        if (space >= wanted || left == 0) {
            size_t n = space < length ? space : length;
            rtos_yield_if(rtos_stream_put(s, (const uint8_t*)data, n), NULL);
            rtos_port_critical_exit();
            return n;
        }
        rtos_block_current(&s->writers, left);
        rtos_port_critical_exit();
    }
}

size_t
rtos_stream_buffer_receive(RtosStreamBuffer* buffer, void* data, size_t length, RtosTick timeout) {
    RtosStreamCb* s = rtos_stream_cb(buffer);
    RtosTimeout t;
    rtos_timeout_begin(&t, timeout);
    for (;;) {
        rtos_port_critical_enter();
        size_t available = rtos_stream_available(s);
        RtosTick left = rtos_timeout_left(&t);
        if (available > 0 || left == 0) {
            size_t n = available < length ? available : length;
            rtos_yield_if(rtos_stream_get(s, (uint8_t*)data, n), NULL);
            rtos_port_critical_exit();
            return n;
        }
        rtos_block_current(&s->readers, left);
        rtos_port_critical_exit();
    }
}

size_t rtos_stream_buffer_send_from_isr(
    RtosStreamBuffer* buffer, const void* data, size_t length, bool* yield) {
    RtosStreamCb* s = rtos_stream_cb(buffer);
    uint32_t mask = rtos_port_mask_from_isr();
    size_t space = rtos_stream_space(s);
    size_t n = space < length ? space : length;
    if (rtos_stream_put(s, (const uint8_t*)data, n) && yield)
        *yield = true;
    rtos_port_unmask_from_isr(mask);
    return n;
}

size_t rtos_stream_buffer_receive_from_isr(
    RtosStreamBuffer* buffer, void* data, size_t length, bool* yield) {
    RtosStreamCb* s = rtos_stream_cb(buffer);
    uint32_t mask = rtos_port_mask_from_isr();
    size_t available = rtos_stream_available(s);
    size_t n = available < length ? available : length;
    if (rtos_stream_get(s, (uint8_t*)data, n) && yield)
        *yield = true;
    rtos_port_unmask_from_isr(mask);
    return n;
}

size_t rtos_stream_buffer_bytes_available(RtosStreamBuffer* buffer) {
    return rtos_stream_available(rtos_stream_cb(buffer));
}

size_t rtos_stream_buffer_spaces_available(RtosStreamBuffer* buffer) {
    return rtos_stream_space(rtos_stream_cb(buffer));
}
