// The heatshrink decoder over arbitrary streams. Input: window_sz2, lookahead_sz2, two bytes of
// input buffer size, then the stream; the sink and poll sizes come from the end of the input.
// The stream is sunk and polled until the input is used up, then finished, twice with a reset
// between and with different cuts. The output must equal that of a plain bit-by-bit reading of
// the format (below), the calls must keep their contract, and alloc must refuse exactly the
// parameters out of range.

#include <heatshrink_decoder.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "heatshrink contract broken: %s\n", what);
    abort();
}

// The format read the simplest way: items until the bits run out; a cut-off item is dropped.
// Fills out and returns true, or false once the output would pass output_max.
constexpr size_t output_max = 32u << 10;
bool reference(
    const uint8_t* data,
    size_t size,
    int window_sz2,
    int lookahead_sz2,
    std::vector<uint8_t>& out) {
    size_t bit = 0, bits = size * 8;
    auto take = [&](int count, uint32_t* value) {
        if (bits - bit < (size_t)count)
            return false;
        *value = 0;
        for (int i = 0; i < count; i++, bit++)
            *value = (*value << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1);
        return true;
    };
    uint32_t tag, a, b;
    while (out.size() <= output_max && take(1, &tag)) {
        if (tag) {
            if (!take(8, &a))
                break;
            out.push_back((uint8_t)a);
        } else {
            if (!take(window_sz2, &a) || !take(lookahead_sz2, &b))
                break;
            size_t distance = a + 1;
            for (uint32_t i = 0; i <= b; i++)
                out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
        }
    }
    return out.size() <= output_max;
}

std::vector<uint8_t> decode(
    HeatshrinkDecoder* decoder,
    const uint8_t* data,
    size_t size,
    size_t sink_size,
    size_t poll_size,
    uint16_t buffer_size) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> piece(poll_size);
    size_t done = 0;
    auto poll_all = [&]() {
        for (;;) {
            size_t n = SIZE_MAX;
            HeatshrinkPollResult r = heatshrink_decoder_poll(decoder, piece.data(), poll_size, &n);
            if (n > poll_size)
                broken("poll wrote more than its capacity");
            out.insert(out.end(), piece.begin(), piece.begin() + n);
            if (r == HeatshrinkPollEmpty)
                return;
            if (r != HeatshrinkPollMore || n != poll_size)
                broken("poll said more without filling the buffer");
            if (out.size() > 2 * output_max + 65536)
                broken("unbounded output");
        }
    };
    while (done < size) {
        size_t want = std::min(sink_size, size - done);
        size_t taken = SIZE_MAX;
        if (heatshrink_decoder_sink(decoder, data + done, want, &taken) != HeatshrinkSinkOk)
            broken("sink refused input after a poll emptied the buffer");
        if (taken > want || (want <= buffer_size && taken != want) || taken == 0)
            broken("sink took a wrong count");
        done += taken;
        poll_all();
    }
    // All sunk input was decoded and delivered when the last poll said empty.
    if (heatshrink_decoder_finish(decoder) != HeatshrinkFinishDone)
        broken("finish not done after the input was used up");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    uint8_t window_sz2 = data[0], lookahead_sz2 = data[1];
    uint16_t buffer_size = (uint16_t)(data[2] << 8 | data[3]);
    FuzzedDataProvider choices(data + 4, size - 4);
    size_t sink_size = 1 + choices.ConsumeIntegralInRange<size_t>(0, 1023);
    size_t poll_size = 1 + choices.ConsumeIntegralInRange<size_t>(0, 1023);
    size_t sink_again = 1 + choices.ConsumeIntegralInRange<size_t>(0, 63);
    const uint8_t* stream = data + 4;
    size_t stream_size = size - 4;

    bool valid = window_sz2 >= HEATSHRINK_WINDOW_SZ2_MIN &&
                 window_sz2 <= HEATSHRINK_WINDOW_SZ2_MAX &&
                 lookahead_sz2 >= HEATSHRINK_LOOKAHEAD_SZ2_MIN && lookahead_sz2 < window_sz2 &&
                 buffer_size > 0;
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(buffer_size, window_sz2, lookahead_sz2);
    if ((decoder != nullptr) != valid)
        broken("alloc accepted or refused the wrong parameters");
    if (!decoder)
        return 0;
    // Streams that expand past 32 KB take long under the sanitizers without finding more:
    // long copies are covered as well by short streams.
    std::vector<uint8_t> expected;
    if (!reference(stream, stream_size, window_sz2, lookahead_sz2, expected)) {
        heatshrink_decoder_free(decoder);
        return 0;
    }
    if (decode(decoder, stream, stream_size, sink_size, poll_size, buffer_size) != expected)
        broken("output differs from the format");
    heatshrink_decoder_reset(decoder);
    if (decode(decoder, stream, stream_size, sink_again, poll_size / 3 + 1, buffer_size) !=
        expected)
        broken("output after reset differs");
    heatshrink_decoder_free(decoder);
    return 0;
}
