// The storage service's rules: the path namespace, read-only /bkp, paths already open, the
// aliases, equivalent paths, the card commands and the close events.
#include <gtest/gtest.h>

#include <cstring>

#include <kova/core/pubsub.h>
#include <kova/core/thread.h>

#include <models/sdcard/sd_card.h>
#include <services/storage/storage_i.h>
#include <services/storage/storage_message.h>

#include "storage_fixture.h"

using namespace storage_test;

namespace {

class StorageService : public StorageTest {
  protected:
    void SetUp() override { put_bkp("/kept.txt", "backup"); }
};

struct PathCase {
    const char* path;
    FS_Error stat;
};

class StoragePaths : public StorageService, public testing::WithParamInterface<PathCase> {};

TEST_P(StoragePaths, BelongToAVolumeByTheirFirstComponent) {
    FS_Error result = FSE_INTERNAL;
    run([&](Storage* storage) {
        storage_common_mkdir(storage, "/ext/dir");
        result = storage_common_stat(storage, GetParam().path, nullptr);
    });
    EXPECT_EQ(result, GetParam().stat) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Namespace,
    StoragePaths,
    testing::Values(
        PathCase{"/ext/dir", FSE_OK},
        PathCase{"/bkp/kept.txt", FSE_OK},
        PathCase{"/bkp/none", FSE_NOT_EXIST},
        PathCase{"/extfoo", FSE_INVALID_NAME},
        PathCase{"/extfoo/dir", FSE_INVALID_NAME},
        PathCase{"/foo", FSE_INVALID_NAME},
        PathCase{"/EXT/dir", FSE_INVALID_NAME},
        PathCase{"/ex", FSE_INVALID_NAME},
        PathCase{"", FSE_INVALID_NAME},
        PathCase{"/ext/../bkp/kept.txt", FSE_INVALID_NAME},
        PathCase{"/ext/0:/kept.txt", FSE_INVALID_NAME}));

TEST_F(StorageService, ExtAloneIsTheRootOfTheExternalVolume) {
    bool opened = false, read = false;
    char name[32] = {};
    run([&](Storage* storage) {
        storage_common_mkdir(storage, "/ext/only");
        File* dir = storage_file_alloc(storage);
        opened = storage_dir_open(dir, "/ext");
        read = storage_dir_read(dir, nullptr, name, sizeof(name));
        storage_file_free(dir);
    });
    EXPECT_TRUE(opened);
    EXPECT_TRUE(read);
    EXPECT_STREQ(name, "only");
}

// Every request that would change /bkp, as a function returning its error.
struct WriteCase {
    const char* name;
    std::function<FS_Error(Storage*)> request;
};

class StorageBackupReadOnly : public StorageService,
                              public testing::WithParamInterface<WriteCase> {};

TEST_P(StorageBackupReadOnly, RefusesWritesUntilReleased) {
    FS_Error refused = FSE_OK;
    std::string kept;
    bool read_ok = false;
    run([&](Storage* storage) {
        refused = GetParam().request(storage);
        kept = get_file(storage, "/bkp/kept.txt", &read_ok);
    });
    EXPECT_EQ(refused, FSE_DENIED);
    EXPECT_TRUE(read_ok);
    EXPECT_EQ(kept, "backup");
}

FS_Error open_for_writing(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS);
    FS_Error error = storage_file_get_error(file);
    storage_file_free(file);
    return error;
}

FS_Error write_to_open_file(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    storage_file_write(file, "x", 1);
    FS_Error error = storage_file_get_error(file);
    storage_file_free(file);
    return error;
}

INSTANTIATE_TEST_SUITE_P(
    Requests,
    StorageBackupReadOnly,
    testing::Values(
        WriteCase{"open_write", [](Storage* s) { return open_for_writing(s, "/bkp/new.txt"); }},
        WriteCase{"write", [](Storage* s) { return write_to_open_file(s, "/bkp/kept.txt"); }},
        WriteCase{"mkdir", [](Storage* s) { return storage_common_mkdir(s, "/bkp/d"); }},
        WriteCase{"remove", [](Storage* s) { return storage_common_remove(s, "/bkp/kept.txt"); }},
        WriteCase{
            "format", [](Storage* s) { return request_path(s, StorageCommandSDFormat, "/bkp"); }},
        WriteCase{
            "unmount", [](Storage* s) { return request_path(s, StorageCommandSDUnmount, "/bkp"); }},
        WriteCase{
            "mount", [](Storage* s) { return request_path(s, StorageCommandSDMount, "/bkp"); }},
        WriteCase{"make_partitions", [](Storage* s) { return storage_sd_make_partitions(s); }}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(StorageService, BackupTakesWritesOnceReleased) {
    FS_Error mkdir = FSE_INTERNAL;
    bool released = false, put = false;
    run([&](Storage* storage) {
        released = request_backup_read_only(storage, false);
        mkdir = storage_common_mkdir(storage, "/bkp/d");
        put = put_file(storage, "/bkp/d/new.txt", "written");
    });
    EXPECT_TRUE(released);
    EXPECT_EQ(mkdir, FSE_OK);
    EXPECT_TRUE(put);
    std::string content;
    EXPECT_TRUE(card.mtools_get(backup_first_sector(), "/d/new.txt", &content));
    EXPECT_EQ(content, "written");
}

// An open sent straight to the service, which refuses instead of waiting as the client does.
bool raw_open(Storage* storage, File* file, const char* path) {
    SAData data = {
        .fopen = {
            .file = file,
            .path = path,
            .access_mode = FSAM_READ,
            .open_mode = FSOM_OPEN_ALWAYS,
            .thread_id = kova_thread_get_current_id()}};
    SAReturn result;
    storage_message_send(storage, StorageCommandFileOpen, &data, &result);
    return result.bool_value;
}

TEST_F(StorageService, RefusesASecondOpenAndARemoveOfAnOpenPath) {
    bool second = true, other_case = true;
    FS_Error second_error = FSE_OK, other_case_error = FSE_OK, remove_open = FSE_OK,
             remove_closed = FSE_INTERNAL;
    run([&](Storage* storage) {
        put_file(storage, "/ext/a.txt", "a");
        File* first = storage_file_alloc(storage);
        File* again = storage_file_alloc(storage);
        storage_file_open(first, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        second = raw_open(storage, again, "/ext/a.txt");
        second_error = storage_file_get_error(again);
        other_case = raw_open(storage, again, "/ext/A.TXT");
        other_case_error = storage_file_get_error(again);
        remove_open = storage_common_remove(storage, "/ext/a.txt");
        storage_file_close(first);
        remove_closed = storage_common_remove(storage, "/ext/a.txt");
        storage_file_free(first);
        storage_file_free(again);
    });
    EXPECT_FALSE(second);
    EXPECT_EQ(second_error, FSE_ALREADY_OPEN);
    // The card's names ignore case: another spelling is the same file.
    EXPECT_FALSE(other_case);
    EXPECT_EQ(other_case_error, FSE_ALREADY_OPEN);
    EXPECT_EQ(remove_open, FSE_ALREADY_OPEN);
    EXPECT_EQ(remove_closed, FSE_OK);
}

TEST_F(StorageService, FailedOpenStaysRegisteredUntilClosed) {
    bool opened = true, open_after = false, closed = true;
    FS_Error error = FSE_OK, remove_while = FSE_OK, remove_after = FSE_OK;
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        opened = storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        error = storage_file_get_error(file);
        open_after = storage_file_is_open(file);
        remove_while = storage_common_remove(storage, "/ext/missing.txt");
        closed = storage_file_close(file);
        remove_after = storage_common_remove(storage, "/ext/missing.txt");
        storage_file_free(file);
    });
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, FSE_NOT_EXIST);
    EXPECT_TRUE(open_after);
    EXPECT_EQ(remove_while, FSE_ALREADY_OPEN);
    // The close releases the unopened object; the FAT layer reports it as not open.
    EXPECT_FALSE(closed);
    EXPECT_EQ(remove_after, FSE_NOT_EXIST);
}

TEST_F(StorageService, FreeingAFailedOpenReleasesThePath) {
    FS_Error remove_after = FSE_OK;
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        storage_file_free(file);
        remove_after = storage_common_remove(storage, "/ext/missing.txt");
    });
    EXPECT_EQ(remove_after, FSE_NOT_EXIST);
}

// A client that frees a handle without closing it leaves its entry behind; a new handle that
// gets the same memory is not that entry's handle and is not served by it: its requests fail as
// for any handle the service does not know, and the old file's data stays out of its reach.
TEST_F(StorageService, AnEntryServesOnlyTheHandleItsOpenWasFor) {
    size_t read = 99;
    FS_Error read_error = FSE_OK, close_error = FSE_OK;
    bool closed = true, reopened = false;
    std::string seen;
    run([&](Storage* storage) {
        put_file(storage, "/ext/old.txt", "old data");
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/old.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        // Freed without its close; a new handle in the same memory.
        std::memset(static_cast<void*>(file), 0, sizeof(File));
        file->storage = storage;
        char buffer[8] = {};
        read = storage_file_read(file, buffer, sizeof(buffer));
        read_error = storage_file_get_error(file);
        seen.assign(buffer, read);
        closed = storage_file_close(file);
        close_error = storage_file_get_error(file);
        reopened = storage_file_open(file, "/ext/new.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_free(file);
    });
    EXPECT_EQ(read, 0u) << seen;
    EXPECT_EQ(read_error, FSE_INVALID_PARAMETER);
    EXPECT_FALSE(closed);
    EXPECT_EQ(close_error, FSE_INVALID_PARAMETER);
    EXPECT_TRUE(reopened);
}

void count_event(const void* message, void* context) {
    auto* events = static_cast<std::vector<int>*>(context);
    events->push_back(static_cast<const StorageEvent*>(message)->type);
}

TEST_F(StorageService, PublishesOneEventPerCloseOfAKnownHandle) {
    std::vector<int> events;
    bool unknown = true;
    FS_Error unknown_error = FSE_OK;
    run([&](Storage* storage) {
        KovaPubSubSubscription* subscription =
            kova_pubsub_subscribe(storage_get_pubsub(storage), count_event, &events);
        File* never = storage_file_alloc(storage);
        unknown = storage_file_close(never);
        unknown_error = storage_file_get_error(never);
        put_file(storage, "/ext/f.txt", "f");
        File* dir = storage_file_alloc(storage);
        storage_dir_open(dir, "/ext");
        storage_dir_close(dir);
        kova_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
        storage_file_free(dir);
        storage_file_free(never);
    });
    EXPECT_FALSE(unknown);
    EXPECT_EQ(unknown_error, FSE_INVALID_PARAMETER);
    EXPECT_EQ(events, (std::vector<int>{StorageEventTypeFileClose, StorageEventTypeDirClose}));
}

TEST_F(StorageService, HandlesCloseAsWhatTheyWereOpenedAs) {
    bool dir_as_file = false, file_as_dir = false, reopened = false;
    size_t read_dir = 1;
    FS_Error read_error = FSE_OK;
    std::vector<int> events;
    run([&](Storage* storage) {
        KovaPubSubSubscription* subscription =
            kova_pubsub_subscribe(storage_get_pubsub(storage), count_event, &events);
        File* dir = storage_file_alloc(storage);
        storage_dir_open(dir, "/ext");
        char buffer[4];
        read_dir = storage_file_read(dir, buffer, sizeof(buffer)); // not a file
        read_error = storage_file_get_error(dir);
        dir_as_file = storage_file_close(dir);
        reopened = storage_dir_open(dir, "/ext"); // would wait for ever behind a stale entry
        storage_dir_close(dir);
        storage_file_open(dir, "/ext/f.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        file_as_dir = storage_dir_close(dir);
        kova_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
        storage_file_free(dir);
    });
    EXPECT_EQ(read_dir, 0u);
    EXPECT_EQ(read_error, FSE_INVALID_PARAMETER);
    EXPECT_TRUE(dir_as_file);
    EXPECT_TRUE(reopened);
    EXPECT_TRUE(file_as_dir);
    EXPECT_EQ(
        events,
        (std::vector<int>{
            StorageEventTypeDirClose, StorageEventTypeDirClose, StorageEventTypeFileClose}));
}

TEST_F(StorageService, DataAliasMakesTheApplicationsFolder) {
    bool written = false;
    FS_Error stat_other = FSE_OK, stat_assets = FSE_OK;
    run([&](Storage* storage) {
        run_as("front_display", [&] { written = put_file(storage, "/data/config.json", "{}"); });
        run_as("gui", [&] {
            stat_other = storage_common_stat(storage, "/data/x", nullptr);
            stat_assets = storage_common_stat(storage, "/assets/x", nullptr);
        });
    });
    EXPECT_TRUE(written);
    std::string content;
    EXPECT_TRUE(
        card.mtools_get(external_first_sector(), "/apps_data/front_display/config.json", &content));
    EXPECT_EQ(content, "{}");
    EXPECT_EQ(stat_other, FSE_NOT_EXIST);
    EXPECT_EQ(stat_assets, FSE_NOT_EXIST);
    EXPECT_FALSE(card.mtools_exists(external_first_sector(), "/apps_data/gui"));
    EXPECT_FALSE(card.mtools_exists(external_first_sector(), "/apps_assets"));
}

TEST_F(StorageService, AliasesResolveForTheCallingThread) {
    std::string assets;
    FS_Error data_root = FSE_INTERNAL;
    run([&](Storage* storage) {
        storage_common_mkdir(storage, "/ext/apps_assets");
        storage_common_mkdir(storage, "/ext/apps_assets/gui");
        put_file(storage, "/ext/apps_assets/gui/font.bin", "font");
        storage_common_mkdir(storage, "/ext/apps_data");
        storage_common_mkdir(storage, "/ext/apps_data/gui");
        run_as("gui", [&] {
            assets = get_file(storage, "/assets/font.bin");
            data_root = storage_common_stat(storage, "/data", nullptr);
        });
    });
    EXPECT_EQ(assets, "font");
    EXPECT_EQ(data_root, FSE_OK);
}

// An alias is a whole first path element: "/database" is no "/data" followed by "base", and
// belongs to no volume.
TEST_F(StorageService, AnAliasMatchesOnlyAWholePathElement) {
    bool written = true;
    FS_Error data_like = FSE_OK, assets_like = FSE_OK;
    run([&](Storage* storage) {
        run_as("updater", [&] {
            written = put_file(storage, "/database", "db");
            data_like = storage_common_stat(storage, "/database", nullptr);
            assets_like = storage_common_stat(storage, "/assetsx/y", nullptr);
        });
    });
    EXPECT_FALSE(written);
    EXPECT_EQ(data_like, FSE_INVALID_NAME);
    EXPECT_EQ(assets_like, FSE_INVALID_NAME);
    EXPECT_FALSE(card.mtools_exists(external_first_sector(), "/apps_data/updaterbase"));
    EXPECT_FALSE(card.mtools_exists(external_first_sector(), "/apps_data"));
}

struct EquivalentCase {
    const char* first;
    const char* second;
    bool check_subdir;
    bool equivalent;
};

class StorageEquivalentPath : public StorageService,
                              public testing::WithParamInterface<EquivalentCase> {};

TEST_P(StorageEquivalentPath, ComparesWithinOneVolume) {
    const EquivalentCase& c = GetParam();
    bool result = !c.equivalent;
    run([&](Storage* storage) {
        run_as("gui", [&] {
            result = request_equivalent_path(storage, c.first, c.second, c.check_subdir);
        });
    });
    EXPECT_EQ(result, c.equivalent) << c.first << " " << c.second;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs,
    StorageEquivalentPath,
    testing::Values(
        EquivalentCase{"/ext/a", "/ext/a/b", true, true},
        EquivalentCase{"/ext/a", "/ext/a", true, true},
        EquivalentCase{"/ext/a", "/ext/ab", true, false},
        EquivalentCase{"/ext/a/", "/EXT/a", false, false},
        EquivalentCase{"/ext/a/", "/ext/A//", false, true},
        EquivalentCase{"/ext/a", "/ext/a/b", false, false},
        EquivalentCase{"/ext/a", "/bkp/a", false, false},
        EquivalentCase{"/data/x", "/ext/apps_data/gui/x", false, true},
        EquivalentCase{"/ext/apps_data/gui", "/data/sub", true, true},
        EquivalentCase{"/foo", "/foo", false, false}));

TEST_F(StorageService, MakePartitionsNeedsTheRootAndAWritableCard) {
    FS_Error other_path = FSE_OK, read_only = FSE_OK;
    run([&](Storage* storage) {
        other_path = request_path(storage, StorageCommandSDMakePartitions, "/ext");
        read_only = storage_sd_make_partitions(storage);
    });
    EXPECT_EQ(other_path, FSE_INVALID_NAME);
    EXPECT_EQ(read_only, FSE_DENIED);
}

// Repartitioning rewrites the card under both volumes: refused while anything is open on it
// (the card stays as it was), and done on unmounted volumes, which are then mounted again on the
// new layout.
TEST_F(StorageService, MakePartitionsWaitsForNoOpenFileAndRemountsWhatWasMounted) {
    FS_Error with_open_file = FSE_OK, made = FSE_INTERNAL, old_file = FSE_OK, old_backup = FSE_OK,
             mkdir = FSE_INTERNAL;
    std::string kept_while_open;
    run([&](Storage* storage) {
        request_backup_read_only(storage, false);
        put_file(storage, "/ext/old.txt", "old");
        File* open = storage_file_alloc(storage);
        storage_file_open(open, "/ext/old.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        with_open_file = storage_sd_make_partitions(storage);
        storage_file_free(open);
        kept_while_open = get_file(storage, "/bkp/kept.txt");

        made = storage_sd_make_partitions(storage);
        old_file = storage_common_stat(storage, "/ext/old.txt", nullptr);
        old_backup = storage_common_stat(storage, "/bkp/kept.txt", nullptr);
        mkdir = storage_common_mkdir(storage, "/ext/new");
    });
    EXPECT_EQ(with_open_file, FSE_ALREADY_OPEN);
    EXPECT_EQ(kept_while_open, "backup");
    EXPECT_EQ(made, FSE_OK);
    EXPECT_EQ(old_file, FSE_NOT_EXIST);
    EXPECT_EQ(old_backup, FSE_NOT_EXIST);
    EXPECT_EQ(mkdir, FSE_OK);
}

TEST_F(StorageService, TimestampFollowsModifyingRequests) {
    uint32_t before = 0, after_stat = 0, after_mkdir = 0;
    FS_Error error = FSE_INTERNAL;
    auto stamp = [](Storage* storage, uint32_t* value) {
        SAData data = {
            .ctimestamp = {
                .path = "/ext", .timestamp = value, .thread_id = kova_thread_get_current_id()}};
        SAReturn result;
        storage_message_send(storage, StorageCommandCommonTimestamp, &data, &result);
        return result.error_value;
    };
    run([&](Storage* storage) {
        error = stamp(storage, &before);
        kova_delay_ms(3000);
        storage_common_stat(storage, "/ext/x", nullptr);
        stamp(storage, &after_stat);
        storage_common_mkdir(storage, "/ext/x");
        stamp(storage, &after_mkdir);
    });
    EXPECT_EQ(error, FSE_OK);
    EXPECT_EQ(after_stat, before);
    EXPECT_GE(after_mkdir, before + 3);
}

TEST_F(StorageService, FormatEmptiesAndLabelsTheVolume) {
    FS_Error format = FSE_INTERNAL, gone = FSE_OK, status = FSE_INTERNAL;
    SDInfo info{};
    bool written = false;
    run([&](Storage* storage) {
        put_file(storage, "/ext/old.txt", "old");
        format = request_path(storage, StorageCommandSDFormat, "/ext");
        gone = storage_common_stat(storage, "/ext/old.txt", nullptr);
        status = request_path(storage, StorageCommandSDStatus, "/ext");
        written = put_file(storage, "/ext/new.txt", "new");
        storage_sd_info(storage, "/ext", &info);
    });
    EXPECT_EQ(format, FSE_OK);
    EXPECT_EQ(gone, FSE_NOT_EXIST);
    EXPECT_EQ(status, FSE_OK);
    EXPECT_TRUE(written);
    EXPECT_STREQ(info.label, "VORNISH SD"); // FAT keeps labels in upper case
    std::string output;
    EXPECT_EQ(
        run_command(
            "MTOOLS_SKIP_CHECK=1 mlabel -s -i " + card.mtools_image(external_first_sector()),
            &output),
        0);
    EXPECT_NE(output.find("VORNISH SD"), std::string::npos) << output;
}

// Formatting a volume is refused while a file is open on it (the file stays as it was) and is
// done on the unmounted volume, which is then mounted again; files open on the other volume do
// not stand in the way and stay usable.
TEST_F(StorageService, FormatWaitsForNoOpenFileOnItsVolume) {
    FS_Error with_open_file = FSE_OK, format = FSE_INTERNAL, gone = FSE_OK;
    std::string kept_while_open, backup_read;
    bool written = false;
    run([&](Storage* storage) {
        put_file(storage, "/ext/old.txt", "old");
        File* backup = storage_file_alloc(storage);
        storage_file_open(backup, "/bkp/kept.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        File* open = storage_file_alloc(storage);
        storage_file_open(open, "/ext/old.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        with_open_file = request_path(storage, StorageCommandSDFormat, "/ext");
        storage_file_free(open);
        kept_while_open = get_file(storage, "/ext/old.txt");

        format = request_path(storage, StorageCommandSDFormat, "/ext");
        gone = storage_common_stat(storage, "/ext/old.txt", nullptr);
        written = put_file(storage, "/ext/new.txt", "new");
        char text[16] = {};
        backup_read.assign(text, storage_file_read(backup, text, sizeof(text)));
        storage_file_free(backup);
    });
    EXPECT_EQ(with_open_file, FSE_ALREADY_OPEN);
    EXPECT_EQ(kept_while_open, "old");
    EXPECT_EQ(format, FSE_OK);
    EXPECT_EQ(gone, FSE_NOT_EXIST);
    EXPECT_TRUE(written);
    EXPECT_EQ(backup_read, "backup");
}

TEST_F(StorageService, UnmountedVolumeIsNotReady) {
    FS_Error unmount = FSE_INTERNAL, stat = FSE_OK, status = FSE_OK, mount = FSE_OK;
    run([&](Storage* storage) {
        unmount = request_path(storage, StorageCommandSDUnmount, "/ext");
        stat = storage_common_stat(storage, "/ext/x", nullptr);
        status = request_path(storage, StorageCommandSDStatus, "/ext");
        mount = request_path(storage, StorageCommandSDMount, "/ext");
    });
    EXPECT_EQ(unmount, FSE_OK);
    EXPECT_EQ(stat, FSE_NOT_READY);
    EXPECT_EQ(status, FSE_NOT_READY);
    // A mount passes the same volume check as every request.
    EXPECT_EQ(mount, FSE_NOT_READY);
}

// A card that stops answering: the request that meets it fails, and the one bring-up its second
// try makes fails too. Later requests on either volume are "not ready" at once, with no time spent
// and nothing logged, until a mount asked for tries the card once more.
TEST(StorageSilentCard, CostsOneBringUpAndNotOnePerRequest) {
    CardImage card{1024 * kMiB};
    layout_partitions(card);
    test::Board board;
    std::shared_ptr<sim::SdCard> sd = card.insert(board);
    std::string lines_before, lines_after_first, lines_after_quiet;
    bool written = true;
    std::vector<FS_Error> quiet;
    uint32_t quiet_ticks = 99;
    FS_Error mount = FSE_OK;
    ASSERT_EQ(
        board.run([&] {
            Storage* storage = start_storage();
            lines_before = log_messages(board.log(), "KovaHalSDMMC");
            sd->set_silent(true);
            written = put_file(storage, "/ext/new.txt", "lost");
            lines_after_first = log_messages(board.log(), "KovaHalSDMMC");
            uint32_t start = kova_get_tick();
            for (const char* path : {"/ext/new.txt", "/ext", "/bkp", "/ext/a/b"})
                quiet.push_back(storage_common_stat(storage, path, nullptr));
            quiet_ticks = kova_get_tick() - start;
            lines_after_quiet = log_messages(board.log(), "KovaHalSDMMC");
            mount = request_path(storage, StorageCommandSDMount, "/ext");
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_FALSE(written);
    std::string first = lines_after_first.substr(lines_before.size());
    size_t bring_ups = 0;
    for (size_t at = 0; (at = first.find("SD card init failed", at)) != std::string::npos; at++)
        bring_ups++;
    EXPECT_EQ(bring_ups, 1u) << first;
    EXPECT_EQ(quiet, std::vector<FS_Error>(4, FSE_NOT_READY));
    EXPECT_EQ(quiet_ticks, 0u);
    EXPECT_EQ(lines_after_quiet, lines_after_first);
    EXPECT_EQ(mount, FSE_NOT_READY);
    std::string after_mount = log_messages(board.log(), "KovaHalSDMMC");
    EXPECT_NE(after_mount.find("SD card init failed", lines_after_quiet.size()), std::string::npos)
        << "the mount tries the card once more";
}

TEST_F(StorageService, CardInformationDescribesVolumeAndCard) {
    SDInfo info{};
    FS_Error error = FSE_INTERNAL;
    uint64_t total = 0, free_bytes = 0;
    bool read_only = false;
    run([&](Storage* storage) {
        error = storage_sd_info(storage, "/ext", &info);
        storage_common_fs_info(storage, "/ext", &total, &free_bytes, &read_only);
    });
    EXPECT_EQ(error, FSE_OK);
    EXPECT_EQ(info.fs_type, FST_FAT32);
    EXPECT_STREQ(info.label, "VORNISH");
    EXPECT_EQ(info.sector_size, 512);
    EXPECT_EQ((uint64_t)info.kb_total, (total / kSector / 1024) * 512);
    EXPECT_EQ((uint64_t)info.kb_free, (free_bytes / kSector / 1024) * 512);
    EXPECT_FALSE(read_only);
    EXPECT_EQ(info.manufacturer_id, 0x1B);
    EXPECT_STREQ(info.oem_id, "SM");
    EXPECT_STREQ(info.product_name, "VSD01");
    EXPECT_EQ(info.product_revision_major, 1);
    EXPECT_EQ(info.product_revision_minor, 2);
    EXPECT_EQ(info.product_serial_number, 0xC0FFEE01u);
    EXPECT_EQ(info.manufacturing_month, 7);
    EXPECT_EQ(info.manufacturing_year, 2024);
}

TEST(StorageFsInfo, CountsTheClustersOfTheFat) {
    // A FAT12 backup volume of 1000 clusters (1002 FAT entries) of 8 sectors.
    CardImage card(1024 * kMiB);
    uint64_t external = card.sectors() - external_first_sector();
    card.write_mbr({{backup_first_sector(), 8039}, {external_first_sector(), external}});
    card.mkfs_fat(backup_first_sector(), 8039, 12, "-s 8 -R 1 -r 512 -f 2 -a");
    card.mkfs_fat(external_first_sector(), external);
    test::Board board;
    card.insert(board);
    uint64_t total = 0, free_bytes = 0;
    bool read_only = false;
    FS_Error error = FSE_INTERNAL;
    ASSERT_EQ(
        board.run([&] {
            error =
                storage_common_fs_info(start_storage(), "/bkp", &total, &free_bytes, &read_only);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(error, FSE_OK);
    EXPECT_EQ(total, 4096000u);
    EXPECT_EQ(
        free_bytes, 4096000u); // an empty volume: the FAT12 root folder lies outside the clusters
    EXPECT_TRUE(read_only);
}

} // namespace
