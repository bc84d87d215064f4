// The reader's calls: opening and closing, access modes, the entry steps and the data reads.

#include "microtar.h"
#include "tar_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tar_test::append_end;
using tar_test::append_entry;
using tar_test::MemoryArchive;
using tar_test::ustar_record;

std::vector<uint8_t> bytes_of(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++) {
        data[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return data;
}

// Three files of 1000, 0 and 513 bytes.
class MicrotarReader : public testing::Test {
  protected:
    void SetUp() override {
        append_entry(archive_.bytes, ustar_record("one.bin", 1000), first_);
        append_entry(archive_.bytes, ustar_record("empty.txt", 0), {});
        append_entry(archive_.bytes, ustar_record("three.bin", 513), third_);
        append_end(archive_.bytes);
        ASSERT_EQ(mtar_init(&tar_, 'r', &tar_test::memory_ops(), &archive_), MTAR_OK);
    }
    void TearDown() override {
        if (mtar_is_open(&tar_))
            mtar_close(&tar_);
        EXPECT_FALSE(archive_.backward_seek);
    }

    std::string current_name() {
        const mtar_header_t* header = mtar_get_header(&tar_);
        return header ? header->name : "(none)";
    }

    MemoryArchive archive_;
    mtar_t tar_;
    const std::vector<uint8_t> first_ = bytes_of(1000, 1);
    const std::vector<uint8_t> third_ = bytes_of(513, 3);
};

TEST_F(MicrotarReader, StepsThroughEntriesWithoutReadingData) {
    EXPECT_EQ(mtar_get_header(&tar_), nullptr);
    EXPECT_EQ(mtar_rewind(&tar_), MTAR_OK);
    EXPECT_EQ(current_name(), "one.bin");
    EXPECT_EQ(mtar_next(&tar_), MTAR_OK);
    EXPECT_EQ(current_name(), "empty.txt");
    EXPECT_TRUE(mtar_eof_data(&tar_));
    EXPECT_EQ(mtar_next(&tar_), MTAR_OK);
    EXPECT_EQ(current_name(), "three.bin");
    EXPECT_EQ(mtar_get_header(&tar_)->size, 513u);
    EXPECT_EQ(mtar_next(&tar_), MTAR_END);
    EXPECT_EQ(mtar_get_header(&tar_), nullptr);
    EXPECT_EQ(mtar_next(&tar_), MTAR_ERR_NO_ENTRY);
    // The walk can start over after the end.
    EXPECT_EQ(mtar_rewind(&tar_), MTAR_OK);
    EXPECT_EQ(current_name(), "one.bin");
}

TEST_F(MicrotarReader, ReadsDataInPiecesUpToTheEntrysEnd) {
    ASSERT_EQ(mtar_rewind(&tar_), MTAR_OK);
    std::vector<uint8_t> data;
    uint8_t buffer[300];
    EXPECT_FALSE(mtar_eof_data(&tar_));
    for (int expected : {300, 300, 300, 100}) {
        EXPECT_EQ(mtar_read_data(&tar_, buffer, sizeof(buffer)), expected);
        data.insert(data.end(), buffer, buffer + expected);
    }
    EXPECT_TRUE(mtar_eof_data(&tar_));
    EXPECT_EQ(mtar_read_data(&tar_, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(data, first_);
    // The data of the next entry starts right after the padding.
    ASSERT_EQ(mtar_next(&tar_), MTAR_OK);
    ASSERT_EQ(mtar_next(&tar_), MTAR_OK);
    std::vector<uint8_t> third(600);
    EXPECT_EQ(mtar_read_data(&tar_, third.data(), 600), 513);
    third.resize(513);
    EXPECT_EQ(third, third_);
}

TEST_F(MicrotarReader, NextSkipsWhatWasLeftOfTheData) {
    ASSERT_EQ(mtar_rewind(&tar_), MTAR_OK);
    uint8_t buffer[10];
    ASSERT_EQ(mtar_read_data(&tar_, buffer, sizeof(buffer)), 10);
    EXPECT_EQ(mtar_next(&tar_), MTAR_OK);
    EXPECT_EQ(current_name(), "empty.txt");
    EXPECT_EQ(mtar_next(&tar_), MTAR_OK);
    ASSERT_EQ(mtar_read_data(&tar_, buffer, sizeof(buffer)), 10);
    EXPECT_EQ(
        std::vector<uint8_t>(buffer, buffer + 10),
        std::vector<uint8_t>(third_.begin(), third_.begin() + 10));
}

TEST_F(MicrotarReader, ForeachGivesEveryEntryAndStopsOnRequest) {
    const tar_test::Walk all = tar_test::walk(&tar_);
    EXPECT_EQ(all.result, MTAR_OK);
    ASSERT_EQ(all.entries.size(), 3u);
    EXPECT_EQ(all.entries[0].data, first_);
    EXPECT_TRUE(all.entries[1].data.empty());
    EXPECT_EQ(all.entries[2].data, third_);

    int calls = 0;
    const int stop = mtar_foreach(
        &tar_,
        [](mtar_t*, const mtar_header_t* header, void* context) {
            ++*static_cast<int*>(context);
            return std::string(header->name) == "empty.txt" ? 42 : 0;
        },
        &calls);
    EXPECT_EQ(stop, 42);
    EXPECT_EQ(calls, 2);
}

TEST_F(MicrotarReader, FailedReadLeavesNoEntryUntilRewind) {
    ASSERT_EQ(mtar_rewind(&tar_), MTAR_OK);
    archive_.bytes.resize(700); // the file shrinks under the reader
    std::vector<uint8_t> buffer(1000);
    EXPECT_EQ(mtar_read_data(&tar_, buffer.data(), 1000), MTAR_ERR_READ);
    EXPECT_EQ(mtar_get_header(&tar_), nullptr);
    EXPECT_TRUE(mtar_eof_data(&tar_));
    EXPECT_EQ(mtar_next(&tar_), MTAR_ERR_NO_ENTRY);
    EXPECT_EQ(mtar_read_data(&tar_, buffer.data(), 1), MTAR_ERR_NO_ENTRY);
    EXPECT_EQ(mtar_rewind(&tar_), MTAR_OK);
    EXPECT_EQ(current_name(), "one.bin");
}

TEST_F(MicrotarReader, ReadingNeedsAnEntry) {
    uint8_t byte;
    EXPECT_EQ(mtar_read_data(&tar_, &byte, 1), MTAR_ERR_NO_ENTRY);
    EXPECT_EQ(mtar_next(&tar_), MTAR_ERR_NO_ENTRY);
    ASSERT_EQ(mtar_rewind(&tar_), MTAR_OK);
    EXPECT_EQ(mtar_read_data(&tar_, nullptr, 1), MTAR_ERR_ARGUMENT);
    EXPECT_EQ(mtar_read_data(&tar_, &byte, 0), 0);
}

TEST_F(MicrotarReader, CloseCallsTheOperationOnce) {
    EXPECT_TRUE(mtar_is_open(&tar_));
    EXPECT_EQ(mtar_access_mode(&tar_), 'r');
    EXPECT_EQ(mtar_close(&tar_), MTAR_OK);
    EXPECT_EQ(archive_.closes, 1);
    EXPECT_FALSE(mtar_is_open(&tar_));
    EXPECT_EQ(mtar_access_mode(&tar_), 0);
    EXPECT_EQ(mtar_close(&tar_), MTAR_ERR_ACCESS);
    EXPECT_EQ(mtar_rewind(&tar_), MTAR_ERR_ACCESS);
    EXPECT_EQ(archive_.closes, 1);
}

TEST_F(MicrotarReader, CloseReportsTheOperationsFailure) {
    archive_.close_result = MTAR_ERR_WRITE;
    EXPECT_EQ(mtar_close(&tar_), MTAR_ERR_WRITE);
    EXPECT_FALSE(mtar_is_open(&tar_));
}

TEST(MicrotarInit, WriteAccessRefusesReading) {
    MemoryArchive archive;
    mtar_t tar;
    ASSERT_EQ(mtar_init(&tar, 'w', &tar_test::memory_ops(), &archive), MTAR_OK);
    EXPECT_TRUE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_access_mode(&tar), 'w');
    uint8_t byte;
    EXPECT_EQ(mtar_rewind(&tar), MTAR_ERR_ACCESS);
    EXPECT_EQ(mtar_next(&tar), MTAR_ERR_ACCESS);
    EXPECT_EQ(mtar_read_data(&tar, &byte, 1), MTAR_ERR_ACCESS);
    EXPECT_EQ(mtar_close(&tar), MTAR_OK);
    EXPECT_EQ(archive.bytes_read, 0u);
}

TEST(MicrotarInit, RefusesBadArguments) {
    MemoryArchive archive;
    const mtar_ops_t& ops = tar_test::memory_ops();
    mtar_t tar;
    EXPECT_EQ(mtar_init(nullptr, 'r', &ops, &archive), MTAR_ERR_ARGUMENT);
    EXPECT_EQ(mtar_init(&tar, 'r', nullptr, &archive), MTAR_ERR_ARGUMENT);
    EXPECT_EQ(mtar_init(&tar, 'x', &ops, &archive), MTAR_ERR_ARGUMENT);
    EXPECT_EQ(mtar_init(&tar, 'a', &ops, &archive), MTAR_ERR_ARGUMENT);

    mtar_ops_t no_read = ops;
    no_read.read = nullptr;
    EXPECT_EQ(mtar_init(&tar, 'r', &no_read, &archive), MTAR_ERR_ARGUMENT);
    EXPECT_EQ(mtar_init(&tar, 'w', &no_read, &archive), MTAR_OK);
    mtar_ops_t no_seek = ops;
    no_seek.seek = nullptr;
    EXPECT_EQ(mtar_init(&tar, 'r', &no_seek, &archive), MTAR_ERR_ARGUMENT);
    mtar_ops_t no_write = ops;
    no_write.write = nullptr;
    EXPECT_EQ(mtar_init(&tar, 'w', &no_write, &archive), MTAR_ERR_ARGUMENT);
    EXPECT_EQ(mtar_init(&tar, 'r', &no_write, &archive), MTAR_OK);
    mtar_ops_t no_close = ops;
    no_close.close = nullptr;
    EXPECT_EQ(mtar_init(&tar, 'r', &no_close, &archive), MTAR_ERR_ARGUMENT);

    EXPECT_FALSE(mtar_is_open(nullptr));
    EXPECT_EQ(mtar_access_mode(nullptr), 0);
    EXPECT_EQ(mtar_close(nullptr), MTAR_ERR_ARGUMENT);
    EXPECT_EQ(mtar_rewind(nullptr), MTAR_ERR_ARGUMENT);
    EXPECT_EQ(mtar_next(nullptr), MTAR_ERR_ARGUMENT);
    EXPECT_EQ(mtar_get_header(nullptr), nullptr);
    EXPECT_TRUE(mtar_eof_data(nullptr));
    EXPECT_EQ(mtar_foreach(nullptr, nullptr, nullptr), MTAR_ERR_ARGUMENT);
}

} // namespace
