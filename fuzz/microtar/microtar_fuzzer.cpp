// The tar reader over arbitrary bytes: every entry is visited, its data read in pieces of a size
// the input chooses (all of it, part of it or none), with an I/O failure at a chosen point, and
// the walk is repeated after a rewind. The reader must keep its contract: counts within the
// request and the entry, seeks only to 0 or forward, names terminated, a walk that ends.
//
// The choices come from the end of the input (FuzzedDataProvider takes integers from there), so
// a plain tar file is a good seed as it is: its trailing zeros choose the plain walk.

#include <microtar.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "microtar contract broken: %s\n", what);
    abort();
}

struct Stream {
    const uint8_t* data;
    size_t size;
    uint32_t position;
    uint32_t reads_left; // the read after this many fails
};

int stream_read(void* context, void* out, uint32_t size) {
    Stream* s = (Stream*)context;
    if (s->reads_left-- == 0 || s->position > s->size || size > s->size - s->position)
        return MTAR_ERR_READ;
    memcpy(out, s->data + s->position, size);
    s->position += size;
    return (int)size;
}

int stream_seek(void* context, uint32_t offset) {
    Stream* s = (Stream*)context;
    if (offset != 0 && offset < s->position)
        broken("seek backwards");
    s->position = offset;
    return MTAR_OK;
}

int stream_close(void* context) {
    return MTAR_OK;
}

const mtar_ops_t ops = {stream_read, nullptr, stream_seek, stream_close};

void check_header(const mtar_header_t* h) {
    if (!h)
        broken("MTAR_OK without a current entry");
    if (!memchr(h->name, 0, sizeof h->name) || !memchr(h->linkname, 0, sizeof h->linkname))
        broken("unterminated name");
}

// Reads `limit` bytes of the current entry's data (or all) in pieces of `piece` bytes.
void read_data(mtar_t* tar, uint32_t piece, uint32_t limit) {
    const mtar_header_t* h = mtar_get_header(tar);
    std::vector<uint8_t> buf(piece);
    uint32_t total = 0;
    while (total < limit) {
        int n = mtar_read_data(tar, buf.data(), piece);
        if (n < 0)
            return;
        if ((uint32_t)n > piece || (uint64_t)total + (uint32_t)n > h->size)
            broken("read_data returned more than asked or than the entry holds");
        if (n == 0) {
            if (total != h->size || !mtar_eof_data(tar))
                broken("read_data returned 0 before the end of the data");
            return;
        }
        total += (uint32_t)n;
    }
}

// One walk from the first entry; the number of entries is bounded by the records there are.
void walk(mtar_t* tar, size_t size, uint32_t piece, uint32_t limit) {
    size_t bound = size / MTAR_RECORD_SIZE + 1;
    int result = mtar_rewind(tar);
    for (size_t entries = 0; result == MTAR_OK; entries++) {
        if (entries > bound)
            broken("more entries than records");
        check_header(mtar_get_header(tar));
        read_data(tar, piece, limit);
        result = mtar_next(tar);
    }
    if (mtar_get_header(tar))
        broken("a current entry after the end or an error");
    if (mtar_next(tar) == MTAR_OK)
        broken("mtar_next went on after the end");
}

struct Count {
    size_t entries;
    size_t bound;
};

int count_entry(mtar_t* tar, const mtar_header_t* header, void* context) {
    Count* count = (Count*)context;
    check_header(header);
    if (++count->entries > count->bound)
        broken("mtar_foreach visits more entries than records");
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider choices(data, size);
    uint32_t piece = 1 + choices.ConsumeIntegralInRange<uint32_t>(0, 1500);
    uint8_t mode = choices.ConsumeIntegral<uint8_t>();
    uint16_t fail_after = choices.ConsumeIntegral<uint16_t>();
    Stream stream = {data, size, 0, fail_after == 0 ? UINT32_MAX : fail_after};

    mtar_t tar;
    if (mtar_init(&tar, 'r', &ops, &stream) != MTAR_OK)
        broken("init refused a valid stream");
    uint32_t limit = mode & 1 ? piece : UINT32_MAX; // part of each entry's data, or all of it
    if (mode & 2)
        limit = 0;
    walk(&tar, size, piece, limit);
    stream.reads_left = UINT32_MAX;
    walk(&tar, size, piece, UINT32_MAX);
    Count count = {0, size / MTAR_RECORD_SIZE + 1};
    int result = mtar_foreach(&tar, count_entry, &count);
    if (result == MTAR_END || result > 0)
        broken("mtar_foreach result");
    if (mtar_close(&tar) != MTAR_OK || mtar_is_open(&tar))
        broken("close");
    return 0;
}
