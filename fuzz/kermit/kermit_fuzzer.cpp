// The Kermit sender's receive side over arbitrary answers from the peer, sending a file whose
// size comes from the input's end.
//
// Promises checked: every packet the sender sends is whole (mark, length fields that match its
// size, header check, block check, end of line) and numbered one after the other; it never asks
// for file data past the end; once the transfer is done nothing more is sent; nothing is left
// allocated (the sender is freed).

#include <system/updater/kermit.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_runtime.h"
#include "siwx917/kermit_receiver.h"

namespace {

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "kermit promise broken: %s\n", what);
    abort();
}

struct Wire {
    size_t file_size = 0;
    size_t read_at = 0;
    bool done = false;
    int last_seq = -1;
};

size_t wire_read(void* context, uint8_t* buffer, size_t maximum) {
    Wire* w = static_cast<Wire*>(context);
    size_t n = std::min(maximum, w->file_size - w->read_at);
    for (size_t i = 0; i < n; i++)
        buffer[i] = (uint8_t)(w->read_at + i);
    w->read_at += n;
    return n;
}

size_t wire_send(void* context, const uint8_t* p, size_t n) {
    Wire* w = static_cast<Wire*>(context);
    if (w->done)
        broken("a packet after the transfer was done");
    if (n < 6 || p[0] != 0x01 || p[n - 1] != 0x0D)
        broken("a packet without its mark or end of line");
    size_t expected;
    if (p[1] == 0x20) {
        if (n < 9 || sim::KermitReceiver::block_check(p + 1, 5) != p[6])
            broken("an extended packet with a bad header");
        expected = 7 + (size_t)(p[4] - 32) * 95 + (size_t)(p[5] - 32) + 1;
        if (expected - 9 > KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH)
            broken("an extended packet above the protocol's maximum");
    } else {
        expected = 2 + (size_t)(p[1] - 32) + 1;
        if (p[1] - 32 - 3 > (int)KERMIT_DEFAULT_MAX_PACKET_LENGTH)
            broken("a short packet above the protocol's maximum");
    }
    if (expected != n)
        broken("length fields that do not match the packet");
    if (sim::KermitReceiver::block_check(p + 1, n - 3) != p[n - 2])
        broken("a bad block check");
    int seq = p[2] - 32;
    if (w->last_seq >= 0 && seq != (w->last_seq + 1) % 64)
        broken("packets out of sequence");
    w->last_seq = seq;
    return n;
}

const kermit_io_t kIo = {wire_read, wire_send};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    Wire wire;
    wire.file_size = fdp.ConsumeIntegralInRange<size_t>(0, 40000);
    size_t chunk = fdp.ConsumeIntegralInRange<size_t>(1, 64);
    std::vector<uint8_t> answers = fdp.ConsumeRemainingBytes<uint8_t>();

    kermit_t* k = kermit_alloc(&kIo, &wire);
    kermit_start(k, 2);
    for (size_t at = 0; at < answers.size(); at += chunk) {
        size_t n = std::min(chunk, answers.size() - at);
        bool ok = kermit_feed_serial_data(k, answers.data() + at, n);
        if (wire.read_at > wire.file_size)
            broken("file data read past the end");
        if (!kermit_is_active(k))
            wire.done = true;
        if (!ok)
            break; // the owner abandons the attempt
    }
    kermit_free(k);
    return 0;
}
