#pragma once
// Stream buffers: a byte stream with one writer and one reader at a time. Interrupt handlers may
// send and receive (never waiting).

#include <kova/core/base.h>
#include <kova/core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaStreamBuffer KovaStreamBuffer;

// Thread context (allocation stops the system in an interrupt handler). Holds up to `size` bytes;
// a waiting receiver wakes once `trigger_level` bytes have arrived. size 0: "kova_check failed".
KovaStreamBuffer* kova_stream_buffer_alloc(size_t size, size_t trigger_level);
// Thread context. NULL, or a loop still subscribed to it: "kova_check failed".
void kova_stream_buffer_free(KovaStreamBuffer* stream_buffer);
// Any context. Stores as many of `length` bytes as fit; a thread first waits up to `timeout`
// ticks for room for all of them (handlers ignore the timeout). Returns the bytes stored.
// Notifies a loop waiting for In once the bytes available reach the trigger level.
size_t kova_stream_buffer_send(
    KovaStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);
// Any context. Takes up to `length` stored bytes; a thread waits up to `timeout` ticks only while
// the buffer is empty (handlers ignore the timeout). Returns the bytes taken; notifies a loop
// waiting for Out when at least one byte was taken.
size_t kova_stream_buffer_receive(
    KovaStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);
// Any context.
size_t kova_stream_buffer_bytes_available(KovaStreamBuffer* stream_buffer);

#ifdef __cplusplus
}
#endif
