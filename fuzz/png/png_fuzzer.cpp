// The toolkit's PNG decoder (and its zlib decoder) over arbitrary files. Whatever the input, the
// decoder returns either nothing or a buffer of the size its header gives, and never reads or
// writes outside what it was given (the sanitizers judge).
//
// The decoder refuses a chunk whose CRC is wrong and image data whose Adler-32 is wrong, so plain
// byte mutations seldom get past those checks. The custom mutator below keeps files well formed
// where the decoder checks them: it mutates the uncompressed scanlines and compresses them again,
// or mutates one chunk's body (or the whole file) and puts the chunk CRCs right afterwards.
#include <lvgl.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

// The toolkit's OS layer, as far as decoding needs it: nothing runs on other threads here.
extern "C" {
lv_result_t
lv_thread_init(lv_thread_t*, const char*, lv_thread_prio_t, void (*)(void*), size_t, void*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_delete(lv_thread_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_init(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_unlock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_delete(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_init(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_wait(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
void lv_os_crash(const char* message) {
    fprintf(stderr, "toolkit crash: %s\n", message);
    abort();
}
}

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kMaxRaw = 1 << 20; // uncompressed image data the mutator works on

uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((uint8_t)(value >> shift));
}

struct Chunk {
    uint8_t type[4];
    std::vector<uint8_t> body;
};

// The chunks of a file that starts with the signature and whose chunk lengths fit; false else.
// Bytes after the last whole chunk are dropped.
bool split(const uint8_t* data, size_t size, std::vector<Chunk>* chunks) {
    if (size < 8 || memcmp(data, kSignature, 8) != 0)
        return false;
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t length = be32(data + at);
        if (length > size - at - 12)
            break;
        Chunk chunk;
        memcpy(chunk.type, data + at + 4, 4);
        chunk.body.assign(data + at + 8, data + at + 8 + length);
        chunks->push_back(std::move(chunk));
        at += 12 + length;
    }
    return !chunks->empty();
}

// The file with every chunk's CRC computed anew.
std::vector<uint8_t> join(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out(kSignature, kSignature + 8);
    for (const Chunk& chunk : chunks) {
        put_be32(out, (uint32_t)chunk.body.size());
        out.insert(out.end(), chunk.type, chunk.type + 4);
        out.insert(out.end(), chunk.body.begin(), chunk.body.end());
        uLong crc = crc32(0, chunk.type, 4);
        crc = crc32(crc, chunk.body.data(), (uInt)chunk.body.size());
        put_be32(out, (uint32_t)crc);
    }
    return out;
}

bool is_idat(const Chunk& chunk) {
    return memcmp(chunk.type, "IDAT", 4) == 0;
}

// The uncompressed image data of the IDAT chunks, or false when it does not inflate.
bool inflate_idat(const std::vector<Chunk>& chunks, std::vector<uint8_t>* raw) {
    std::vector<uint8_t> stream;
    for (const Chunk& chunk : chunks) {
        if (is_idat(chunk))
            stream.insert(stream.end(), chunk.body.begin(), chunk.body.end());
    }
    if (stream.empty())
        return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    raw->resize(kMaxRaw);
    z.next_in = stream.data();
    z.avail_in = (uInt)stream.size();
    z.next_out = raw->data();
    z.avail_out = (uInt)raw->size();
    const int result = inflate(&z, Z_FINISH);
    raw->resize(z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

// The chunks with their IDATs replaced by one holding raw compressed at `level` (0: stored).
void deflate_idat(std::vector<Chunk>* chunks, const std::vector<uint8_t>& raw, int level) {
    uLongf size = compressBound((uLong)raw.size());
    Chunk idat;
    memcpy(idat.type, "IDAT", 4);
    idat.body.resize(size);
    if (compress2(idat.body.data(), &size, raw.data(), (uLong)raw.size(), level) != Z_OK)
        return;
    idat.body.resize(size);
    std::vector<Chunk> out;
    bool placed = false;
    for (Chunk& chunk : *chunks) {
        if (!is_idat(chunk)) {
            out.push_back(std::move(chunk));
        } else if (!placed) {
            out.push_back(idat);
            placed = true;
        }
    }
    *chunks = std::move(out);
}

void mutate_bytes(std::vector<uint8_t>* bytes, size_t max_size) {
    const size_t size = bytes->size();
    bytes->resize(std::max(max_size, size));
    bytes->resize(LLVMFuzzerMutate(bytes->data(), size, bytes->size()));
}

} // namespace

// Deterministic for a given seed, as libFuzzer requires of a custom mutator.
extern "C" size_t
LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    std::minstd_rand random(seed);
    std::vector<Chunk> chunks;
    if (!split(data, size, &chunks))
        return LLVMFuzzerMutate(data, size, max_size);
    std::vector<uint8_t> raw;
    switch (random() % 4) {
    case 0:
    case 1:
        // The scanlines: filter bytes, pixels, their count against the header's size.
        if (inflate_idat(chunks, &raw)) {
            mutate_bytes(&raw, std::min(kMaxRaw, raw.size() * 2 + 64));
            deflate_idat(&chunks, raw, (int)(random() % 10));
            break;
        }
        [[fallthrough]];
    case 2: {
        // One chunk's body: the header's fields, the palette, transparency, the deflate stream.
        Chunk& chunk = chunks[random() % chunks.size()];
        mutate_bytes(&chunk.body, chunk.body.size() * 2 + 16);
        break;
    }
    default: {
        // The whole file, chunk lengths and types included; whatever still splits is mended.
        std::vector<uint8_t> bytes(data, data + size);
        mutate_bytes(&bytes, max_size);
        chunks.clear();
        if (!split(bytes.data(), bytes.size(), &chunks)) {
            const size_t length = std::min(bytes.size(), max_size);
            memcpy(data, bytes.data(), length);
            return length;
        }
        break;
    }
    }
    const std::vector<uint8_t> out = join(chunks);
    if (out.size() > max_size)
        return LLVMFuzzerMutate(data, size, max_size);
    memcpy(data, out.data(), out.size());
    return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lv_draw_buf_t* buf = lv_png_decode(data, (uint32_t)size);
    if (buf) {
        if (buf->header.cf != LV_COLOR_FORMAT_ARGB8888 || buf->header.w == 0 ||
            buf->header.h == 0 || buf->data_size != buf->header.w * buf->header.h * 4u)
            abort();
        // Every pixel is readable.
        volatile uint32_t sum = 0;
        for (uint32_t i = 0; i < buf->data_size; i++)
            sum = sum + buf->data[i];
        lv_draw_buf_destroy(buf);
    }
    return 0;
}
