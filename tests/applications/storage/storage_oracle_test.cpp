// What the storage service writes, judged by fsck.fat, fsck.exfat and mtools.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include <kova/core/thread.h>

#include "storage_fixture.h"

using namespace storage_test;

namespace {

// Copies a partition out of the card image into a file of its own, for fsck.
std::string extract_partition(const CardImage& card, uint64_t first, uint64_t count) {
    std::string path = card.path() + ".p" + std::to_string(first);
    std::string command =
        "dd if=" + card.path() + " of=" + path +
        " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(first * kSector) +
        " count=" + std::to_string(count * kSector) + " conv=sparse status=none";
    EXPECT_EQ(run_command(command), 0);
    return path;
}

int fsck(const std::string& tool, const std::string& partition, std::string* output) {
    int status = run_command(tool + " -n " + partition, output);
    std::remove(partition.c_str());
    return status;
}

std::string pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = (char)(x >> 16);
    }
    return data;
}

TEST(StorageOracle, TreeWrittenThroughTheServicePassesFsckAndReadsBackWithMtools) {
    CardImage card(1024 * kMiB);
    layout_partitions(card);
    std::map<std::string, std::string> files = {
        {"/empty.bin", ""},
        {"/one.bin", pattern(1, 1)},
        {"/cluster.bin", pattern(4096, 2)},
        {"/many_clusters.bin", pattern(200000, 3)},
        {"/a/b/c/d/e/deep.txt", pattern(777, 4)},
        {"/a/A file name that is rather longer than eight dot three allows.text", pattern(5000, 5)},
        {"/a/b/sibling.dat", pattern(65536, 6)},
        {"/big/twenty.bin", pattern(20 * kMiB, 7)},
    };
    bool all_written = true;
    test::Board board;
    card.insert(board);
    ASSERT_EQ(
        board.run([&] {
            Storage* storage = start_storage();
            for (const char* dir :
                 {"/ext/a",
                  "/ext/a/b",
                  "/ext/a/b/c",
                  "/ext/a/b/c/d",
                  "/ext/a/b/c/d/e",
                  "/ext/big"}) {
                all_written &= storage_common_mkdir(storage, dir) == FSE_OK;
            }
            for (const auto& [path, content] : files) {
                all_written &= put_file(storage, ("/ext" + path).c_str(), content);
            }
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_TRUE(all_written);

    std::string output;
    uint64_t external = card.sectors() - external_first_sector();
    EXPECT_EQ(
        fsck("fsck.fat", extract_partition(card, external_first_sector(), external), &output), 0)
        << output;
    for (const auto& [path, content] : files) {
        std::string judged;
        ASSERT_TRUE(card.mtools_get(external_first_sector(), path, &judged)) << path;
        EXPECT_TRUE(judged == content) << path;
    }
}

TEST(StorageOracle, FullVolumeRefusesMoreWithoutHarmingWhatIsThere) {
    // /ext of 16 MiB (FAT16) behind the usual backup partition.
    CardImage card((1 + 256 + 16) * kMiB);
    layout_partitions(card, 32, 16);
    std::string kept = pattern(1 * kMiB, 8);
    std::string huge = pattern(20 * kMiB, 9);
    size_t written = 0, second = 1;
    bool kept_ok = false, kept_intact = false;
    FS_Error error = FSE_INTERNAL;
    std::string kept_back;
    test::Board board;
    card.insert(board);
    ASSERT_EQ(
        board.run([&] {
            Storage* storage = start_storage();
            kept_ok = put_file(storage, "/ext/kept.bin", kept);
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/huge.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            written = storage_file_write(file, huge.data(), huge.size());
            storage_file_close(file);
            storage_file_open(file, "/ext/more.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            second = storage_file_write(file, huge.data(), 4096);
            error = storage_file_get_error(file);
            storage_file_free(file);
            kept_back = get_file(storage, "/ext/kept.bin", &kept_intact);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_TRUE(kept_ok);
    EXPECT_LT(written, huge.size());
    EXPECT_GT(written, 12 * kMiB);
    EXPECT_EQ(second, 0u);
    EXPECT_TRUE(error == FSE_OK || error == FSE_DENIED) << error;
    EXPECT_TRUE(kept_intact);
    EXPECT_TRUE(kept_back == kept);

    std::string output;
    uint64_t external = card.sectors() - external_first_sector();
    EXPECT_EQ(
        fsck("fsck.fat", extract_partition(card, external_first_sector(), external), &output), 0)
        << output;
    std::string judged;
    ASSERT_TRUE(card.mtools_get(external_first_sector(), "/kept.bin", &judged));
    EXPECT_TRUE(judged == kept);
    ASSERT_TRUE(card.mtools_get(external_first_sector(), "/huge.bin", &judged));
    EXPECT_EQ(judged.size(), written);
    EXPECT_TRUE(judged == huge.substr(0, written));
}

uint32_t le32(const std::vector<uint8_t>& b, size_t o) {
    return (uint32_t)b[o] | ((uint32_t)b[o + 1] << 8) | ((uint32_t)b[o + 2] << 16) |
           ((uint32_t)b[o + 3] << 24);
}

struct PartitionCase {
    uint64_t card_bytes;
};

class StorageMakePartitions : public testing::TestWithParam<PartitionCase> {};

TEST_P(StorageMakePartitions, LaysOutTwoExfatVolumesThatFsckAccepts) {
    CardImage card(GetParam().card_bytes);
    FS_Error made = FSE_INTERNAL, after = FSE_INTERNAL;
    std::string log;
    {
        test::Board board;
        card.insert(board);
        ASSERT_EQ(
            board.run([&] { made = storage_sd_make_partitions(start_storage()); }),
            sim::RunResult::Condition)
            << board.log();
    }
    {
        // The next start-up mounts both.
        test::Board board;
        card.insert(board);
        ASSERT_EQ(
            board.run([&] {
                Storage* storage = start_storage();
                after = storage_common_mkdir(storage, "/ext/new") == FSE_OK &&
                                storage_common_stat(storage, "/bkp/none", nullptr) == FSE_NOT_EXIST
                            ? FSE_OK
                            : FSE_INTERNAL;
            }),
            sim::RunResult::Condition)
            << board.log();
        log = log_messages(board.log(), "Storage");
    }
    EXPECT_EQ(made, FSE_OK);
    EXPECT_EQ(after, FSE_OK);
    EXPECT_EQ(log, "");

    std::vector<uint8_t> mbr = card.read(0, kSector);
    uint32_t first1 = le32(mbr, 446 + 8), count1 = le32(mbr, 446 + 12);
    uint32_t first2 = le32(mbr, 462 + 8), count2 = le32(mbr, 462 + 12);
    EXPECT_EQ(count1, 524288u);
    EXPECT_GE(first2, first1 + count1);
    EXPECT_EQ(first2 + count2, card.sectors());
    EXPECT_EQ(le32(mbr, 478 + 12), 0u);
    for (auto [first, count] : {std::pair{first1, count1}, std::pair{first2, count2}}) {
        std::vector<uint8_t> boot = card.read((uint64_t)first * kSector, kSector);
        EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "EXFAT   ");
        std::string output;
        EXPECT_EQ(fsck("fsck.exfat", extract_partition(card, first, count), &output), 0) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    StorageMakePartitions,
    testing::Values(PartitionCase{1024 * kMiB}, PartitionCase{4096 * kMiB}),
    [](const testing::TestParamInfo<PartitionCase>& info) {
        return std::to_string(info.param.card_bytes / kMiB) + "MiB";
    });

// Eight clients write and read back their own files through the service at the same time.
struct Client {
    Storage* storage = nullptr;
    int index = 0;
    bool ok = false;
};

int32_t client_body(void* context) {
    Client* client = static_cast<Client*>(context);
    std::string path = "/ext/clients/c" + std::to_string(client->index) + ".bin";
    std::string content = pattern(150000 + client->index * 3333, 100 + client->index);
    File* file = storage_file_alloc(client->storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
    // Uneven chunks interleave the clients' requests at different points.
    size_t chunk = 700 + 911 * client->index;
    for (size_t done = 0; ok && done < content.size(); done += chunk) {
        size_t count = std::min(chunk, content.size() - done);
        ok = storage_file_write(file, content.data() + done, count) == count;
        kova_thread_yield();
    }
    ok = ok && storage_file_seek(file, 0, true);
    std::string back(content.size(), '\0');
    ok = ok && storage_file_read(file, back.data(), back.size()) == back.size() && back == content;
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    client->ok = ok;
    return 0;
}

TEST(StorageOracle, EightClientsAtOnceKeepTheirFilesApart) {
    CardImage card(1024 * kMiB);
    layout_partitions(card);
    Client clients[8];
    test::Board board;
    card.insert(board);
    ASSERT_EQ(
        board.run([&] {
            Storage* storage = start_storage();
            storage_common_mkdir(storage, "/ext/clients");
            KovaThread* threads[8];
            for (int i = 0; i < 8; i++) {
                clients[i].storage = storage;
                clients[i].index = i;
                threads[i] = kova_thread_alloc_ex("Client", 4096, client_body, &clients[i]);
                kova_thread_start(threads[i]);
            }
            for (KovaThread* thread : threads) {
                kova_thread_join(thread);
                kova_thread_free(thread);
            }
        }),
        sim::RunResult::Condition)
        << board.log();
    for (int i = 0; i < 8; i++) {
        EXPECT_TRUE(clients[i].ok) << i;
        std::string judged;
        ASSERT_TRUE(card.mtools_get(
            external_first_sector(), "/clients/c" + std::to_string(i) + ".bin", &judged));
        EXPECT_TRUE(judged == pattern(150000 + i * 3333, 100 + i)) << i;
    }
    std::string output;
    uint64_t external = card.sectors() - external_first_sector();
    EXPECT_EQ(
        fsck("fsck.fat", extract_partition(card, external_first_sector(), external), &output), 0)
        << output;
}

} // namespace
