// Streams over storage files: the file stream, the buffered file stream with its cache, line
// reading, character search, copying and delete-and-insert.
#include <gtest/gtest.h>

#include <toolbox/stream/buffered_file_stream.h>
#include <toolbox/stream/file_stream.h>
#include <toolbox/stream/stream.h>

#include "storage_fixture.h"

using namespace storage_test;

namespace {

class StorageStream : public StorageTest {};

// A stream of either kind open on path for reading and writing.
Stream* open_stream(Storage* storage, bool buffered, const char* path) {
    Stream* stream = buffered ? buffered_file_stream_alloc(storage) : file_stream_alloc(storage);
    bool ok = buffered ? buffered_file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)
                       : file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS);
    EXPECT_TRUE(ok);
    return stream;
}

class StreamKinds : public StorageStream, public testing::WithParamInterface<bool> {};

TEST_P(StreamKinds, ReadsLinesAcrossCarriageReturns) {
    std::vector<std::string> lines;
    std::vector<bool> results;
    run([&](Storage* storage) {
        put_file(storage, "/ext/l.txt", "a\r\nb");
        Stream* stream = open_stream(storage, GetParam(), "/ext/l.txt");
        KovaString* line = kova_string_alloc();
        for (int i = 0; i < 3; i++) {
            results.push_back(stream_read_line(stream, line));
            lines.push_back(kova_string_get_cstr(line));
        }
        kova_string_free(line);
        stream_free(stream);
    });
    EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b", ""}));
}

TEST_P(StreamKinds, ReadsLongLinesAcrossBlocks) {
    std::string first(70, 'x'), second(40, 'y');
    std::vector<std::string> lines;
    size_t after_first = 0;
    run([&](Storage* storage) {
        put_file(storage, "/ext/l.txt", first + "\r\n" + second + "\n");
        Stream* stream = open_stream(storage, GetParam(), "/ext/l.txt");
        KovaString* line = kova_string_alloc();
        stream_read_line(stream, line);
        lines.push_back(kova_string_get_cstr(line));
        after_first = stream_tell(stream);
        stream_read_line(stream, line);
        lines.push_back(kova_string_get_cstr(line));
        kova_string_free(line);
        stream_free(stream);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{first + "\n", second + "\n"}));
    EXPECT_EQ(after_first, first.size() + 2);
}

TEST_P(StreamKinds, SeeksToACharacter) {
    std::vector<size_t> positions;
    std::vector<bool> found;
    run([&](Storage* storage) {
        std::string text = "key=value";
        text += std::string(100, '.') + "#" + std::string(50, '.');
        put_file(storage, "/ext/c.txt", text);
        Stream* stream = open_stream(storage, GetParam(), "/ext/c.txt");
        found.push_back(stream_seek_to_char(stream, '=', StreamDirectionForward));
        positions.push_back(stream_tell(stream));
        found.push_back(stream_seek_to_char(stream, '!', StreamDirectionForward));
        positions.push_back(stream_tell(stream));
        found.push_back(stream_seek_to_char(stream, '#', StreamDirectionForward));
        positions.push_back(stream_tell(stream));
        stream_seek(stream, 0, StreamOffsetFromEnd);
        found.push_back(stream_seek_to_char(stream, 'k', StreamDirectionBackward));
        positions.push_back(stream_tell(stream));
        found.push_back(stream_seek_to_char(stream, 'k', StreamDirectionBackward));
        positions.push_back(stream_tell(stream));
        stream_free(stream);
    });
    EXPECT_EQ(found, (std::vector<bool>{true, false, true, true, false}));
    EXPECT_EQ(positions, (std::vector<size_t>{3, 3, 109, 0, 0}));
}

TEST_P(StreamKinds, DeleteAndInsertLeavesNoScratchFile) {
    std::string content;
    size_t position = 0;
    bool result = false, scratch_left = true;
    run([&](Storage* storage) {
        put_file(storage, "/ext/d.txt", "abcdef");
        Stream* stream = open_stream(storage, GetParam(), "/ext/d.txt");
        stream_seek(stream, 2, StreamOffsetFromStart);
        result = stream_delete_and_insert(
            stream,
            2,
            [](Stream* scratch, const void*) {
                return stream_write(scratch, (const uint8_t*)"XY", 2) == 2;
            },
            nullptr);
        position = stream_tell(stream);
        stream_free(stream);
        content = get_file(storage, "/ext/d.txt");
        scratch_left = storage_common_stat(storage, "/ext/.scratch.pad", nullptr) != FSE_NOT_EXIST;
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(content, "abXYef");
    EXPECT_EQ(position, 4u);
    EXPECT_FALSE(scratch_left);
}

TEST_P(StreamKinds, DeleteAndInsertAvoidsAForeignScratchName) {
    std::string content, foreign;
    bool result = false, second_left = true;
    run([&](Storage* storage) {
        put_file(storage, "/ext/.scratch.pad", "not ours");
        put_file(storage, "/ext/d.txt", "0123456789");
        Stream* stream = open_stream(storage, GetParam(), "/ext/d.txt");
        stream_seek(stream, 8, StreamOffsetFromStart);
        result = stream_delete_and_insert(stream, 100, nullptr, nullptr);
        stream_free(stream);
        content = get_file(storage, "/ext/d.txt");
        foreign = get_file(storage, "/ext/.scratch.pad");
        second_left = storage_common_stat(storage, "/ext/.scratch1.pad", nullptr) != FSE_NOT_EXIST;
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(content, "01234567");
    EXPECT_EQ(foreign, "not ours");
    EXPECT_FALSE(second_left);
}

TEST_P(StreamKinds, CopiesBetweenStreams) {
    std::string source(5000, '\0'), copied;
    for (size_t i = 0; i < source.size(); i++)
        source[i] = (char)(i % 253);
    size_t count = 0, short_count = 0;
    run([&](Storage* storage) {
        put_file(storage, "/ext/from.bin", source);
        Stream* from = open_stream(storage, GetParam(), "/ext/from.bin");
        Stream* to = open_stream(storage, GetParam(), "/ext/to.bin");
        count = stream_copy(from, to, 5000);
        stream_rewind(from);
        stream_seek(from, 4000, StreamOffsetFromStart);
        short_count = stream_copy(from, to, 2000); // the source ends after 1000
        stream_free(from);
        stream_free(to);
        copied = get_file(storage, "/ext/to.bin");
    });
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(short_count, 512u);
    EXPECT_EQ(copied.substr(0, 5000), source);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamKinds, testing::Values(false, true), [](const testing::TestParamInfo<bool>& info) {
        return info.param ? "buffered" : "file";
    });

TEST_F(StorageStream, FileStreamSeeksStopAtTheEnds) {
    std::vector<bool> results;
    std::vector<size_t> positions;
    run([&](Storage* storage) {
        put_file(storage, "/ext/s.txt", "0123456789");
        Stream* stream = open_stream(storage, false, "/ext/s.txt");
        results.push_back(stream_seek(stream, 11, StreamOffsetFromStart));
        positions.push_back(stream_tell(stream));
        results.push_back(stream_seek(stream, -1, StreamOffsetFromStart));
        positions.push_back(stream_tell(stream));
        results.push_back(stream_seek(stream, -3, StreamOffsetFromEnd));
        positions.push_back(stream_tell(stream));
        results.push_back(stream_seek(stream, -2, StreamOffsetFromCurrent));
        positions.push_back(stream_tell(stream));
        results.push_back(stream_seek(stream, 0, (StreamOffset)7));
        positions.push_back(stream_tell(stream));
        stream_free(stream);
    });
    EXPECT_EQ(results, (std::vector<bool>{false, false, true, true, false}));
    EXPECT_EQ(positions, (std::vector<size_t>{10, 0, 7, 5, 0}));
}

TEST_F(StorageStream, BufferedReadsFillTheCacheAndTellFollows) {
    std::string content(3000, '\0');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = (char)(i * 13);
    std::string back;
    bool tell_follows = true;
    run([&](Storage* storage) {
        put_file(storage, "/ext/r.bin", content);
        Stream* stream = open_stream(storage, true, "/ext/r.bin");
        uint8_t buffer[100];
        size_t count;
        while ((count = stream_read(stream, buffer, sizeof(buffer))) > 0) {
            back.append((const char*)buffer, count);
            tell_follows &= stream_tell(stream) == back.size();
        }
        stream_free(stream);
    });
    EXPECT_TRUE(back == content);
    EXPECT_TRUE(tell_follows);
}

TEST_F(StorageStream, BufferedWritesShowInTheSizeAndReachTheFileAtClose) {
    size_t size_before_sync = 0;
    bool closed = false;
    std::string content;
    run([&](Storage* storage) {
        Stream* stream = buffered_file_stream_alloc(storage);
        buffered_file_stream_open(stream, "/ext/w.txt", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
        stream_write(stream, (const uint8_t*)"0123456789", 10);
        size_before_sync = stream_size(stream);
        closed = buffered_file_stream_close(stream);
        stream_free(stream);
        content = get_file(storage, "/ext/w.txt");
    });
    EXPECT_GE(size_before_sync, 10u);
    EXPECT_TRUE(closed);
    EXPECT_EQ(content, "0123456789");
}

TEST_F(StorageStream, BufferedStreamMixesReadsWritesAndSeeks) {
    std::string expected(5000, '.'), content;
    for (size_t i = 0; i < expected.size(); i++)
        expected[i] = (char)('a' + i % 26);
    size_t size = 0;
    run([&](Storage* storage) {
        put_file(storage, "/ext/m.txt", expected);
        Stream* stream = open_stream(storage, true, "/ext/m.txt");
        uint8_t buffer[300];
        stream_read(stream, buffer, 300);                   // read ahead 1024
        stream_seek(stream, -100, StreamOffsetFromCurrent); // inside the cache: 200
        stream_write(stream, (const uint8_t*)"XXXX", 4);    // 200..203
        stream_seek(stream, 1500, StreamOffsetFromCurrent); // leaves the cache: 1704
        stream_write(stream, (const uint8_t*)"YY", 2);      // 1704..1705
        stream_seek(stream, 4990, StreamOffsetFromStart);
        stream_write(stream, (const uint8_t*)"ZZZZZZZZZZZZ", 12); // grows the file to 5002
        size = stream_size(stream);
        stream_free(stream);
        content = get_file(storage, "/ext/m.txt");
    });
    expected.replace(200, 4, "XXXX");
    expected.replace(1704, 2, "YY");
    expected.replace(4990, 10, "ZZZZZZZZZZ");
    expected += "ZZ";
    EXPECT_EQ(size, 5002u);
    EXPECT_TRUE(content == expected);
}

} // namespace
