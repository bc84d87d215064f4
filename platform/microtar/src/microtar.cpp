#include "microtar.h"
#include "mtar_header.h"

#include <string.h>

static uint64_t padded_size(uint32_t size) {
    return ((uint64_t)size + MTAR_RECORD_SIZE - 1) / MTAR_RECORD_SIZE * MTAR_RECORD_SIZE;
}

static bool readable(const mtar_t* tar) {
    return tar && tar->access == 'r';
}

// Any failed I/O leaves the stream at an unknown place: there is no current entry until the
// next rewind.
static int read_exact(mtar_t* tar, void* data, uint32_t size) {
    if (tar->ops->read(tar->stream, data, size) != (int)size) {
        tar->has_entry = false;
        return MTAR_ERR_READ;
    }
    tar->position += size;
    return MTAR_OK;
}

static int seek_to(mtar_t* tar, uint32_t offset) {
    if (tar->ops->seek(tar->stream, offset) != MTAR_OK) {
        tar->has_entry = false;
        return MTAR_ERR_SEEK;
    }
    tar->position = offset;
    return MTAR_OK;
}

// Reads the header record at the current position and makes it the current entry.
static int load_entry(mtar_t* tar) {
    tar->has_entry = false;
    tar->header_position = tar->position;
    int result = read_exact(tar, tar->record, MTAR_RECORD_SIZE);
    if (result != MTAR_OK)
        return result;
    result = mtar_header_parse(tar->record, &tar->header);
    if (result != MTAR_OK)
        return result;
    // Positions are 32-bit: an entry whose end lies beyond cannot be stepped over.
    const uint64_t entry_end =
        (uint64_t)tar->header_position + MTAR_RECORD_SIZE + padded_size(tar->header.size);
    if (entry_end > UINT32_MAX)
        return MTAR_ERR_HEADER;
    tar->data_left = tar->header.size;
    tar->has_entry = true;
    return MTAR_OK;
}

int mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream) {
    if (!tar || !ops || !ops->close)
        return MTAR_ERR_ARGUMENT;
    if (access == 'r') {
        if (!ops->read || !ops->seek)
            return MTAR_ERR_ARGUMENT;
    } else if (access == 'w') {
        if (!ops->write)
            return MTAR_ERR_ARGUMENT;
    } else {
        return MTAR_ERR_ARGUMENT;
    }
    memset(tar, 0, sizeof(*tar));
    tar->ops = ops;
    tar->stream = stream;
    tar->access = access;
    return MTAR_OK;
}

int mtar_close(mtar_t* tar) {
    if (!tar)
        return MTAR_ERR_ARGUMENT;
    if (tar->access == 0)
        return MTAR_ERR_ACCESS;
    const int result = tar->ops->close(tar->stream);
    tar->access = 0;
    tar->has_entry = false;
    return result < 0 ? result : MTAR_OK;
}

bool mtar_is_open(const mtar_t* tar) {
    return tar && tar->access != 0;
}

char mtar_access_mode(const mtar_t* tar) {
    return tar ? tar->access : 0;
}

int mtar_rewind(mtar_t* tar) {
    if (!tar)
        return MTAR_ERR_ARGUMENT;
    if (!readable(tar))
        return MTAR_ERR_ACCESS;
    const int result = seek_to(tar, 0);
    if (result != MTAR_OK)
        return result;
    return load_entry(tar);
}

int mtar_next(mtar_t* tar) {
    if (!tar)
        return MTAR_ERR_ARGUMENT;
    if (!readable(tar))
        return MTAR_ERR_ACCESS;
    if (!tar->has_entry)
        return MTAR_ERR_NO_ENTRY;
    // load_entry made sure this fits in 32 bits.
    const uint32_t next_header =
        (uint32_t)(tar->header_position + MTAR_RECORD_SIZE + padded_size(tar->header.size));
    const int result = seek_to(tar, next_header);
    if (result != MTAR_OK)
        return result;
    return load_entry(tar);
}

const mtar_header_t* mtar_get_header(const mtar_t* tar) {
    return tar && tar->has_entry ? &tar->header : NULL;
}

int mtar_read_data(mtar_t* tar, void* data, uint32_t size) {
    if (!tar || !data)
        return MTAR_ERR_ARGUMENT;
    if (!readable(tar))
        return MTAR_ERR_ACCESS;
    if (!tar->has_entry)
        return MTAR_ERR_NO_ENTRY;
    uint32_t count = size < tar->data_left ? size : tar->data_left;
    // The count is returned as an int.
    if (count > (uint32_t)INT32_MAX)
        count = (uint32_t)INT32_MAX;
    if (count == 0)
        return 0;
    const int result = read_exact(tar, data, count);
    if (result != MTAR_OK)
        return result;
    tar->data_left -= count;
    return (int)count;
}

bool mtar_eof_data(const mtar_t* tar) {
    return !tar || !tar->has_entry || tar->data_left == 0;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb callback, void* context) {
    if (!tar || !callback)
        return MTAR_ERR_ARGUMENT;
    int result = mtar_rewind(tar);
    while (result == MTAR_OK) {
        const int stop = callback(tar, &tar->header, context);
        if (stop != 0)
            return stop;
        result = mtar_next(tar);
    }
    return result == MTAR_END ? MTAR_OK : result;
}
