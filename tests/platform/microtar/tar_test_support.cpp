#include "tar_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tar_test {

namespace {

int memory_read(void* stream, void* data, uint32_t size) {
    auto* archive = static_cast<MemoryArchive*>(stream);
    if (archive->position > archive->bytes.size() ||
        archive->bytes.size() - archive->position < size) {
        return MTAR_ERR_READ;
    }
    memcpy(data, archive->bytes.data() + archive->position, size);
    archive->position += size;
    archive->bytes_read += size;
    return static_cast<int>(size);
}

int memory_write(void*, const void*, uint32_t) {
    return MTAR_ERR_WRITE;
}

int memory_seek(void* stream, uint32_t offset) {
    auto* archive = static_cast<MemoryArchive*>(stream);
    if (offset != 0 && offset < archive->position)
        archive->backward_seek = true;
    archive->position = offset;
    return MTAR_OK;
}

int memory_close(void* stream) {
    auto* archive = static_cast<MemoryArchive*>(stream);
    archive->closes++;
    return archive->close_result;
}

const mtar_ops_t ops = {memory_read, memory_write, memory_seek, memory_close};

struct WalkState {
    DataRead data_read;
    uint32_t chunk;
    std::vector<Entry>* entries;
};

int collect(mtar_t* tar, const mtar_header_t* header, void* context) {
    auto* state = static_cast<WalkState*>(context);
    Entry entry{*header, {}};
    std::vector<uint8_t> buffer(state->chunk);
    while (state->data_read != DataRead::None && !mtar_eof_data(tar)) {
        const int count = mtar_read_data(tar, buffer.data(), state->chunk);
        if (count < 0)
            return count;
        if (count == 0 || static_cast<uint32_t>(count) > state->chunk) {
            ADD_FAILURE() << "mtar_read_data gave " << count << " for a request of " << state->chunk
                          << " with data left";
            return MTAR_ERR_READ;
        }
        entry.data.insert(entry.data.end(), buffer.begin(), buffer.begin() + count);
        if (state->data_read == DataRead::First)
            break;
    }
    state->entries->push_back(std::move(entry));
    return 0;
}

} // namespace

const mtar_ops_t& memory_ops() {
    return ops;
}

Walk walk(mtar_t* tar, DataRead data_read, uint32_t chunk) {
    Walk result{MTAR_OK, {}};
    WalkState state{data_read, chunk, &result.entries};
    result.result = mtar_foreach(tar, collect, &state);
    return result;
}

Walk walk(const std::vector<uint8_t>& bytes, DataRead data_read, uint32_t chunk) {
    MemoryArchive archive{bytes};
    mtar_t tar;
    EXPECT_EQ(mtar_init(&tar, 'r', &memory_ops(), &archive), MTAR_OK);
    Walk result = walk(&tar, data_read, chunk);
    EXPECT_EQ(mtar_close(&tar), MTAR_OK);
    EXPECT_FALSE(archive.backward_seek) << "the reader seeked backwards";
    return result;
}

void set_field(Record& record, size_t offset, size_t width, const std::string& bytes) {
    ASSERT_LE(bytes.size(), width);
    std::fill(record.begin() + offset, record.begin() + offset + width, 0);
    std::copy(bytes.begin(), bytes.end(), record.begin() + offset);
}

static std::string octal(uint64_t value, int digits) {
    char text[32];
    snprintf(text, sizeof(text), "%0*llo", digits, static_cast<unsigned long long>(value));
    return text;
}

void fix_checksum(Record& record) {
    std::fill(record.begin() + 148, record.begin() + 156, ' ');
    unsigned sum = 0;
    for (uint8_t byte : record) {
        sum += byte;
    }
    const std::string digits = octal(sum, 6);
    std::copy(digits.begin(), digits.end(), record.begin() + 148);
    record[154] = '\0';
    record[155] = ' ';
}

Record ustar_record(const std::string& name, uint32_t size, char type) {
    Record record{};
    set_field(record, 0, 100, name);
    set_field(record, 100, 8, octal(0644, 7));
    set_field(record, 108, 8, octal(0, 7));
    set_field(record, 116, 8, octal(0, 7));
    set_field(record, 124, 12, octal(size, 11));
    set_field(record, 136, 12, octal(1700000000, 11));
    record[156] = static_cast<uint8_t>(type);
    set_field(record, 257, 6, std::string("ustar\0", 6));
    set_field(record, 263, 2, "00");
    set_field(record, 265, 32, "root");
    set_field(record, 297, 32, "root");
    fix_checksum(record);
    return record;
}

void append_entry(
    std::vector<uint8_t>& archive, const Record& header, const std::vector<uint8_t>& data) {
    archive.insert(archive.end(), header.begin(), header.end());
    archive.insert(archive.end(), data.begin(), data.end());
    archive.resize((archive.size() + MTAR_RECORD_SIZE - 1) / MTAR_RECORD_SIZE * MTAR_RECORD_SIZE);
}

void append_end(std::vector<uint8_t>& archive) {
    archive.resize(archive.size() + 2 * MTAR_RECORD_SIZE);
}

} // namespace tar_test
