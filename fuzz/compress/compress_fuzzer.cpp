// The compressed stream decoder over arbitrary containers. The input is a container (its header
// gives window and lookahead when the magic is there, else they come from the input's end);
// the input buffer size, the source's piece sizes and a list of reads, seeks and rewinds come
// from the end of the input (FuzzedDataProvider).
//
// Promises checked: every successful read or seek lands on the bytes a reference decode gives
// (the same stream read one byte at a time through a decoder with a 1-byte buffer), a read or
// seek fails exactly when it asks for more than the stream holds, the source is never read
// again once it has reported its end (until a rewind), a rewind gives the same bytes again, and
// out-of-range parameters give a decoder from which nothing can be read.

#include <toolbox/compress/compress.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "compress stream promise broken: %s\n", what);
    abort();
}

// Output beyond this is not followed: the reference stops there and longer reads are not asked.
constexpr size_t kOutputCap = 1u << 16;

struct Source {
    const uint8_t* data;
    size_t size;
    size_t offset;
    size_t chunk;
    bool ended;
};

size_t source_read(void* context, uint8_t* buffer, size_t size) {
    Source* source = static_cast<Source*>(context);
    if (source->ended)
        broken("source read again after its end");
    const size_t count = std::min({size, source->chunk, source->size - source->offset});
    memcpy(buffer, source->data + source->offset, count);
    source->offset += count;
    source->ended = count == 0;
    return count;
}

bool parameters_valid(int window, int lookahead, int buffer) {
    return window >= 4 && window <= 15 && lookahead >= 3 && lookahead < window && buffer > 0;
}

// The stream byte by byte through a 1-byte buffer; complete is false when the cap cut it.
std::vector<uint8_t>
reference(const uint8_t* data, size_t size, CompressConfigHeatshrink config, bool* complete) {
    config.input_buffer_sz = 1;
    Source source = {data, size, 0, 1, false};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);
    std::vector<uint8_t> out;
    uint8_t byte = 0;
    *complete = false;
    while (out.size() <= kOutputCap) {
        if (!compress_stream_decoder_read(decoder, &byte, 1)) {
            *complete = true;
            break;
        }
        out.push_back(byte);
    }
    compress_stream_decoder_free(decoder);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    CompressConfigHeatshrink config = {};
    uint8_t version = 0;
    if (size == 0 || !compress_header_parse(data, size, &config, &version)) {
        config.window_sz2 = provider.ConsumeIntegralInRange<uint16_t>(0, 17);
        config.lookahead_sz2 = provider.ConsumeIntegralInRange<uint16_t>(0, 17);
    }
    config.input_buffer_sz =
        provider.ConsumeBool() ? 16384 : provider.ConsumeIntegralInRange<uint16_t>(0, 20000);
    const size_t chunk = provider.ConsumeIntegralInRange<size_t>(1, 40000);
    // The stream is what the provider has not taken from the end, after the header.
    const size_t stream_start = std::min(size, (size_t)COMPRESS_HEADER_SIZE);
    const size_t stream_size = std::max(provider.remaining_bytes(), stream_start) - stream_start;
    const uint8_t* stream = data + stream_start;

    Source source = {stream, stream_size, 0, chunk, false};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);

    if (!parameters_valid(config.window_sz2, config.lookahead_sz2, config.input_buffer_sz)) {
        uint8_t byte = 0;
        if (compress_stream_decoder_read(decoder, &byte, 1) ||
            compress_stream_decoder_seek(decoder, 1) || source.offset != 0) {
            broken("a decoder with parameters out of range produced output");
        }
        compress_stream_decoder_free(decoder);
        return 0;
    }

    bool complete = false;
    const std::vector<uint8_t> expected = reference(stream, stream_size, config, &complete);
    std::vector<uint8_t> out;
    size_t position = 0;
    bool failed = false; // after a failed read the position is no longer known
    for (int step = 0; step < 16; step++) {
        const int op = provider.ConsumeIntegralInRange<int>(0, 3);
        if (op == 3 || failed) {
            compress_stream_decoder_rewind(decoder);
            source = {stream, stream_size, 0, chunk, false};
            position = 0;
            failed = false;
            continue;
        }
        const size_t length = provider.ConsumeIntegralInRange<size_t>(0, 20000);
        if (position + length > kOutputCap)
            continue;
        const bool fits = position + length <= expected.size();
        if (!fits && !complete)
            continue; // beyond the reference's cap: nothing to compare with
        bool ok;
        if (op == 2) {
            ok = compress_stream_decoder_seek(decoder, position + length);
        } else {
            out.assign(length, 0);
            ok = compress_stream_decoder_read(decoder, out.data(), length);
            if (ok && !std::equal(out.begin(), out.end(), expected.begin() + position))
                broken("read gave other bytes than the reference");
        }
        if (ok != fits)
            broken(fits ? "a read within the stream failed" : "a read past the end succeeded");
        if (ok)
            position += length;
        failed = !ok;
    }
    compress_stream_decoder_free(decoder);
    return 0;
}
