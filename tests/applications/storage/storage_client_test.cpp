// The client interface: the waiting open, transfers split into requests, handles, directories,
// the path helpers and the open modes of the SD backend.
#include <gtest/gtest.h>

#include <kova/core/message_queue.h>
#include <kova/core/pubsub.h>
#include <kova/core/thread.h>

#include <services/storage/storage_i.h>

#include "storage_fixture.h"

using namespace storage_test;

namespace {

class StorageClient : public StorageTest {};

// The holder keeps the file open for 50 ticks; the second opener must wait for its close.
struct Holder {
    Storage* storage;
    uint32_t closed_at = 0;
};

int32_t hold_file(void* context) {
    Holder* holder = static_cast<Holder*>(context);
    File* file = storage_file_alloc(holder->storage);
    storage_file_open(file, "/ext/shared.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
    kova_delay_ms(50);
    storage_file_write(file, "first", 5);
    holder->closed_at = kova_get_tick();
    storage_file_close(file);
    storage_file_free(file);
    return 0;
}

TEST_F(StorageClient, SecondOpenerWaitsForTheClose) {
    Holder holder;
    uint32_t opened_at = 0;
    bool opened = false;
    std::string seen;
    run([&](Storage* storage) {
        holder.storage = storage;
        KovaThread* thread = kova_thread_alloc_ex("Holder", 4096, hold_file, &holder);
        kova_thread_set_priority(thread, KovaThreadPriorityHigh);
        kova_thread_start(thread); // runs at once, up to its delay, holding the file
        File* file = storage_file_alloc(storage);
        opened = storage_file_open(file, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        opened_at = kova_get_tick();
        seen.resize(16);
        seen.resize(storage_file_read(file, seen.data(), seen.size()));
        storage_file_free(file);
        kova_thread_join(thread);
        kova_thread_free(thread);
    });
    EXPECT_TRUE(opened);
    EXPECT_GE(holder.closed_at, 50u);
    EXPECT_GE(opened_at, holder.closed_at);
    EXPECT_EQ(seen, "first");
}

// A thread that opens a path it holds itself would wait for a close only it can make: the
// open fails at once with FSE_ALREADY_OPEN instead, for files and directories, whatever the
// spelling, while the path stays usable through the first handle.
struct SelfOpenCase {
    const char* held;
    bool held_as_dir;
    const char* opened;
    bool open_as_dir;
};

void PrintTo(const SelfOpenCase& c, std::ostream* os) {
    *os << (c.held_as_dir ? "dir " : "file ") << c.held << ", then "
        << (c.open_as_dir ? "dir " : "file ") << c.opened;
}

class StorageSelfOpen : public StorageClient, public testing::WithParamInterface<SelfOpenCase> {};

TEST_P(StorageSelfOpen, FailsAtOnceWithAlreadyOpen) {
    const SelfOpenCase& c = GetParam();
    bool opened = true, first_still_open = false;
    FS_Error error = FSE_OK;
    uint32_t ticks = 99;
    run([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/dir");
        File* first = storage_file_alloc(storage);
        c.held_as_dir ? storage_dir_open(first, c.held)
                      : storage_file_open(first, c.held, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        File* second = storage_file_alloc(storage);
        uint32_t start = kova_get_tick();
        opened = c.open_as_dir ? storage_dir_open(second, c.opened)
                               : storage_file_open(second, c.opened, FSAM_READ, FSOM_OPEN_EXISTING);
        ticks = kova_get_tick() - start;
        error = storage_file_get_error(second);
        storage_file_free(second);
        first_still_open = storage_file_get_error(first) == FSE_OK;
        storage_file_free(first);
    });
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, FSE_ALREADY_OPEN);
    EXPECT_EQ(ticks, 0u);
    EXPECT_TRUE(first_still_open);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    StorageSelfOpen,
    testing::Values(
        SelfOpenCase{"/ext/own.txt", false, "/ext/own.txt", false},
        SelfOpenCase{"/ext/own.txt", false, "/ext/OWN.TXT", false},
        SelfOpenCase{"/ext/dir", true, "/ext/dir", true},
        SelfOpenCase{"/ext/dir", true, "/ext/dir", false}));

// A stand-in for the storage thread that answers reads of a file of `file_size` bytes and
// records the count of every request, to see how the client splits a transfer.
struct ReadServer {
    Storage storage{};
    uint64_t file_size = 0;
    uint64_t position = 0;
    std::vector<uint16_t> requests;
};

int32_t serve_reads(void* context) {
    ReadServer* server = static_cast<ReadServer*>(context);
    for (;;) {
        StorageMessage message;
        kova_message_queue_get(server->storage.message_queue, &message, KovaWaitForever);
        if (message.command == StorageCommandFileClose) {
            message.return_data->bool_value = true;
            kova_api_lock_unlock(message.lock);
            return 0;
        }
        SADataFRead& read = message.data->fread;
        server->requests.push_back(read.bytes_to_read);
        uint64_t left = server->file_size - server->position;
        uint16_t count = (uint16_t)(read.bytes_to_read < left ? read.bytes_to_read : left);
        for (uint16_t i = 0; i < count; i++) {
            static_cast<uint8_t*>(read.buff)[i] = (uint8_t)(server->position + i);
        }
        server->position += count;
        read.file->error_id = FSE_OK;
        message.return_data->uint16_value = count;
        kova_api_lock_unlock(message.lock);
    }
}

struct ChunkCase {
    uint64_t file_size;
    size_t asked;
    size_t returned;
    std::vector<uint16_t> requests;
};

class StorageChunks : public testing::TestWithParam<ChunkCase> {};

TEST_P(StorageChunks, ReadsInRequestsOfAtMost65535Bytes) {
    const ChunkCase& c = GetParam();
    ReadServer server;
    server.file_size = c.file_size;
    size_t returned = 0;
    bool content_ok = false;
    test::Board board;
    ASSERT_EQ(
        board.run([&] {
            server.storage.message_queue = kova_message_queue_alloc(8, sizeof(StorageMessage));
            server.storage.pubsub = kova_pubsub_alloc();
            KovaThread* thread = kova_thread_alloc_ex("Server", 4096, serve_reads, &server);
            kova_thread_start(thread);
            File* file = storage_file_alloc(&server.storage);
            std::vector<uint8_t> buffer(c.asked);
            returned = storage_file_read(file, buffer.data(), buffer.size());
            content_ok = true;
            for (size_t i = 0; i < returned; i++)
                content_ok &= buffer[i] == (uint8_t)i;
            storage_file_close(file);
            storage_file_free(file);
            kova_thread_join(thread);
            kova_thread_free(thread);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(server.requests, c.requests);
    EXPECT_TRUE(content_ok);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    StorageChunks,
    testing::Values(
        ChunkCase{1000000, 100000, 100000, {65535, 34465}},
        ChunkCase{70000, 100000, 70000, {65535, 34465}},
        ChunkCase{60000, 100000, 60000, {65535}},
        ChunkCase{1000000, 65535, 65535, {65535}},
        ChunkCase{1000000, 0, 0, {}}),
    [](const testing::TestParamInfo<ChunkCase>& info) {
        return std::to_string(info.param.asked) + "_of_" + std::to_string(info.param.file_size);
    });

TEST_F(StorageClient, ReadOfNothingLeavesTheErrorAsItWas) {
    size_t read = 1;
    FS_Error error = FSE_OK;
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/none", FSAM_READ, FSOM_OPEN_EXISTING);
        read = storage_file_read(file, nullptr, 0);
        error = storage_file_get_error(file);
        storage_file_free(file);
    });
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(error, FSE_NOT_EXIST);
}

TEST_F(StorageClient, LargeFileComesBackWhole) {
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = (char)(i * 7 + i / 251);
    std::string back;
    bool ok = false;
    run([&](Storage* storage) {
        put_file(storage, "/ext/big.bin", content);
        back = get_file(storage, "/ext/big.bin", &ok);
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(back == content);
    std::string judged;
    ASSERT_TRUE(card.mtools_get(external_first_sector(), "/big.bin", &judged));
    EXPECT_TRUE(judged == content);
}

TEST_F(StorageClient, HandleStateFollowsOpenAndClose) {
    std::vector<bool> states;
    bool close_never = true;
    FS_Error never_error = FSE_OK;
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        states.push_back(storage_file_is_open(file));
        close_never = storage_file_close(file);
        never_error = storage_file_get_error(file);
        storage_dir_open(file, "/ext");
        states.push_back(storage_file_is_open(file));
        states.push_back(storage_file_is_dir(file));
        storage_dir_close(file);
        states.push_back(storage_file_is_open(file));
        storage_file_open(file, "/ext/f", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        states.push_back(storage_file_is_dir(file));
        storage_file_free(file);
    });
    EXPECT_EQ(states, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_FALSE(close_never);
    EXPECT_EQ(never_error, FSE_INVALID_PARAMETER);
}

// A handle that counts as open is opened again: the first entry would stay behind, its path
// open for ever. Whatever the first open was (a file, a directory, a failed open) and whatever
// the second asks for, the system stops there, before the second open reaches the service.
struct ReopenCase {
    const char* name;
    std::function<void(File*)> first;
    std::function<void(File*)> second;
};

void PrintTo(const ReopenCase& c, std::ostream* os) {
    *os << c.name;
}

class StorageReopen : public StorageClient, public testing::WithParamInterface<ReopenCase> {};

TEST_P(StorageReopen, StopsTheSystem) {
    const ReopenCase& c = GetParam();
    bool second_returned = false;
    board.expect_halt(test::Halt::Crash);
    sim::RunResult result = board.run([&] {
        Storage* storage = start_storage();
        storage_simply_mkdir(storage, "/ext/dir");
        put_file(storage, "/ext/a.txt", "a");
        File* file = storage_file_alloc(storage);
        c.first(file);
        c.second(file);
        second_returned = true;
    });
    EXPECT_EQ(result, sim::RunResult::Halted) << board.log();
    EXPECT_FALSE(second_returned);
    EXPECT_NE(board.log().find("[CRASH]"), std::string::npos) << board.log();
    EXPECT_NE(board.log().find("kova_check failed"), std::string::npos) << board.log();
}

void open_a(File* file) {
    storage_file_open(file, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING);
}
void open_b(File* file) {
    storage_file_open(file, "/ext/b.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
}
void open_missing(File* file) {
    storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING);
}
void open_dir(File* file) {
    storage_dir_open(file, "/ext/dir");
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    StorageReopen,
    testing::Values(
        ReopenCase{"FileThenTheSameFile", open_a, open_a},
        ReopenCase{"FileThenAnotherFile", open_a, open_b},
        ReopenCase{"FailedOpenThenAFile", open_missing, open_a},
        ReopenCase{"DirThenTheSameDir", open_dir, open_dir},
        ReopenCase{"FileThenADir", open_a, open_dir},
        ReopenCase{"DirThenAFile", open_dir, open_b}),
    [](const testing::TestParamInfo<ReopenCase>& info) { return std::string(info.param.name); });

TEST_F(StorageClient, SeeksFromTheStartOrForward) {
    std::vector<uint64_t> positions;
    bool forward_zero = false;
    run([&](Storage* storage) {
        put_file(storage, "/ext/s.bin", std::string(1000, 'x'));
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/s.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        storage_file_seek(file, 400, true);
        positions.push_back(storage_file_tell(file));
        storage_file_seek(file, 100, false);
        positions.push_back(storage_file_tell(file));
        forward_zero = storage_file_seek(file, 0, false);
        positions.push_back(storage_file_tell(file));
        storage_file_seek(file, 0, true);
        positions.push_back(storage_file_tell(file));
        positions.push_back(storage_file_eof(file));
        storage_file_seek(file, 1000, true);
        positions.push_back(storage_file_eof(file));
        storage_file_free(file);
    });
    EXPECT_TRUE(forward_zero);
    EXPECT_EQ(positions, (std::vector<uint64_t>{400, 500, 500, 0, 0, 1}));
}

TEST_F(StorageClient, DirectoryListsEntriesThenReportsTheEnd) {
    std::vector<std::string> names;
    std::vector<FileInfo> infos;
    bool after_end = true;
    FS_Error end_error = FSE_OK;
    run([&](Storage* storage) {
        storage_common_mkdir(storage, "/ext/d");
        storage_common_mkdir(storage, "/ext/d/sub");
        put_file(storage, "/ext/d/a_rather_long_file_name.txt", "12345");
        File* dir = storage_file_alloc(storage);
        storage_dir_open(dir, "/ext/d");
        char name[8];
        FileInfo info;
        while (storage_dir_read(dir, &info, name, sizeof(name))) {
            names.push_back(name);
            infos.push_back(info);
        }
        end_error = storage_file_get_error(dir);
        after_end = storage_dir_read(dir, nullptr, nullptr, 0);
        storage_file_free(dir);
    });
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "sub");
    EXPECT_TRUE(file_info_is_dir(&infos[0]));
    EXPECT_EQ(names[1], "a_rathe"); // cut to the buffer, NUL included
    EXPECT_FALSE(file_info_is_dir(&infos[1]));
    EXPECT_EQ(infos[1].size, 5u);
    EXPECT_EQ(end_error, FSE_NOT_EXIST);
    EXPECT_FALSE(after_end);
}

TEST_F(StorageClient, PathHelpers) {
    bool mkdir_again = false, mkdir_orphan = true, exists_dir = true, exists_file = false;
    FS_Error remove_full = FSE_OK;
    run([&](Storage* storage) {
        storage_common_mkdir(storage, "/ext/x");
        mkdir_again = storage_simply_mkdir(storage, "/ext/x");
        mkdir_orphan = storage_simply_mkdir(storage, "/ext/none/y");
        put_file(storage, "/ext/x/f", "f");
        exists_dir = storage_file_exists(storage, "/ext/x");
        exists_file = storage_file_exists(storage, "/ext/x/f");
        remove_full = storage_common_remove(storage, "/ext/x");
    });
    EXPECT_TRUE(mkdir_again);
    EXPECT_FALSE(mkdir_orphan);
    EXPECT_FALSE(exists_dir);
    EXPECT_TRUE(exists_file);
    EXPECT_EQ(remove_full, FSE_DENIED);
}

struct NextNameCase {
    std::vector<const char*> present;
    uint8_t max_len;
    const char* result;
};

class StorageNextName : public StorageClient, public testing::WithParamInterface<NextNameCase> {};

TEST_P(StorageNextName, FindsTheFirstFreeName) {
    std::string result;
    run([&](Storage* storage) {
        storage_common_mkdir(storage, "/ext/x");
        for (const char* name : GetParam().present)
            put_file(storage, name, "");
        KovaString* next = kova_string_alloc();
        storage_get_next_filename(storage, "/ext/x", "log", ".txt", next, GetParam().max_len);
        result = kova_string_get_cstr(next);
        kova_string_free(next);
    });
    EXPECT_EQ(result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    StorageNextName,
    testing::Values(
        NextNameCase{{}, 255, "log"},
        NextNameCase{{"/ext/x/log1.txt"}, 255, "log"},
        NextNameCase{{"/ext/x/log.txt"}, 255, "log1"},
        NextNameCase{{"/ext/x/log.txt", "/ext/x/log1.txt"}, 255, "log2"},
        NextNameCase{{"/ext/x/log.txt"}, 3, "log"}));

struct ModeCase {
    const char* name;
    bool exists; // "old" is there before the open
    int access;
    int mode;
    FS_Error open_error;
    const char* content; // the file afterwards, nullptr when absent
};

class StorageOpenModes : public StorageClient, public testing::WithParamInterface<ModeCase> {};

TEST_P(StorageOpenModes, MapOntoTheFatModes) {
    const ModeCase& c = GetParam();
    FS_Error error = FSE_INTERNAL;
    std::string content;
    bool present = false;
    run([&](Storage* storage) {
        if (c.exists)
            put_file(storage, "/ext/m.txt", "old");
        File* file = storage_file_alloc(storage);
        if (storage_file_open(file, "/ext/m.txt", (FS_AccessMode)c.access, (FS_OpenMode)c.mode)) {
            if (c.access & FSAM_WRITE)
                storage_file_write(file, "new", 3);
        }
        error = storage_file_get_error(file);
        storage_file_free(file);
        content = get_file(storage, "/ext/m.txt", &present);
    });
    EXPECT_EQ(error, c.open_error);
    EXPECT_EQ(present, c.content != nullptr);
    if (c.content) {
        EXPECT_EQ(content, c.content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    StorageOpenModes,
    testing::Values(
        ModeCase{"existing_missing", false, FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, nullptr},
        ModeCase{"existing_present", true, FSAM_READ_WRITE, FSOM_OPEN_EXISTING, FSE_OK, "new"},
        ModeCase{"always_missing", false, FSAM_WRITE, FSOM_OPEN_ALWAYS, FSE_OK, "new"},
        ModeCase{"append", true, FSAM_WRITE, FSOM_OPEN_APPEND, FSE_OK, "oldnew"},
        ModeCase{"create_new_present", true, FSAM_WRITE, FSOM_CREATE_NEW, FSE_EXIST, "old"},
        ModeCase{"create_new_missing", false, FSAM_WRITE, FSOM_CREATE_NEW, FSE_OK, "new"},
        ModeCase{"create_always", true, FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_OK, "new"},
        ModeCase{"read_only_write", true, FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, "old"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

} // namespace
