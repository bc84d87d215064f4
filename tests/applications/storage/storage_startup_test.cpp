// Start-up of the storage service: which volumes mount on which card, and what it logs.
#include <gtest/gtest.h>

#include <cstring>

#include <models/sdcard/sd_card.h>

#include "storage_fixture.h"

using namespace storage_test;

namespace {

// Data bytes of the FAT volume whose boot sector is at `first_sector`, from its own fields.
uint64_t fat_data_bytes(const CardImage& card, uint64_t first_sector) {
    std::vector<uint8_t> boot = card.read(first_sector * kSector, kSector);
    auto u16 = [&](size_t o) { return (uint32_t)boot[o] | ((uint32_t)boot[o + 1] << 8); };
    auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
    uint32_t per_cluster = boot[13];
    uint32_t reserved = u16(14), fats = boot[16], root_entries = u16(17);
    uint32_t total = u16(19) ? u16(19) : u32(32);
    uint32_t fat_size = u16(22) ? u16(22) : u32(36);
    uint32_t root_sectors = (root_entries * 32 + 511) / 512;
    uint32_t clusters = (total - reserved - fats * fat_size - root_sectors) / per_cluster;
    return (uint64_t)clusters * per_cluster * kSector;
}

struct StartupCase {
    const char* name;
    std::function<void(CardImage&)> prepare;
    bool bring_up_fails;
    const char* messages; // the service's error lines, in order
    FS_Error backup;      // a stat of /bkp/x
    FS_Error external;    // a stat of /ext/x
    std::function<void(sim::SdCard&)> faults = nullptr;
};

class StorageStartup : public testing::TestWithParam<StartupCase> {};

TEST_P(StorageStartup, MountsOnlyBehindASmallWorkingBackupVolume) {
    const StartupCase& c = GetParam();
    CardImage card(1024 * kMiB);
    c.prepare(card);
    test::Board board;
    if (c.bring_up_fails) {
        leave_slot_empty(board);
    } else {
        std::shared_ptr<sim::SdCard> inserted = card.insert(board);
        if (c.faults)
            c.faults(*inserted);
    }
    FS_Error backup = FSE_INTERNAL, external = FSE_INTERNAL;
    ASSERT_EQ(
        board.run([&] {
            Storage* storage = start_storage();
            backup = storage_common_stat(storage, "/bkp/x", nullptr);
            external = storage_common_stat(storage, "/ext/x", nullptr);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(log_messages(board.log(), "Storage"), c.messages) << board.log();
    EXPECT_EQ(backup, c.backup);
    EXPECT_EQ(external, c.external);
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    StorageStartup,
    testing::Values(
        StartupCase{
            "usual",
            [](CardImage& card) { layout_partitions(card); },
            false,
            "",
            FSE_NOT_EXIST,
            FSE_NOT_EXIST},
        StartupCase{
            "no_card",
            [](CardImage& card) { layout_partitions(card); },
            true,
            "Storage bsp init failed: 1\n",
            FSE_NOT_READY,
            FSE_NOT_READY},
        StartupCase{
            "blank",
            [](CardImage&) {},
            false,
            "Backup mount failed: no filesystem\n",
            FSE_NOT_READY,
            FSE_NOT_READY},
        StartupCase{
            "unreadable",
            [](CardImage& card) { layout_partitions(card); },
            false,
            "Backup mount failed: not accessible\n",
            FSE_NOT_READY,
            FSE_NOT_READY,
            [](sim::SdCard& sd) { sd.fail_read(0); }},
        // Two entries sharing sectors: a write to /ext would land in /bkp.
        StartupCase{
            "partitions_overlap",
            [](CardImage& card) {
                uint64_t external_first = backup_first_sector() + 0x40000;
                card.write_mbr(
                    {{backup_first_sector(), 0x80000},
                     {external_first, card.sectors() - external_first}});
                card.mkfs_fat(backup_first_sector(), 0x80000);
            },
            false,
            "Backup mount failed: no filesystem\n",
            FSE_NOT_READY,
            FSE_NOT_READY},
        StartupCase{
            "partition_listed_twice",
            [](CardImage& card) {
                card.write_mbr(
                    {{backup_first_sector(), 0x80000}, {backup_first_sector(), 0x80000}});
                card.mkfs_fat(backup_first_sector(), 0x80000);
            },
            false,
            "Backup mount failed: no filesystem\n",
            FSE_NOT_READY,
            FSE_NOT_READY},
        // Valid exFAT, but with clusters larger than the FAT layer takes.
        StartupCase{
            "backup_exfat_32mib_clusters",
            [](CardImage& card) {
                layout_partitions(card);
                card.mkfs_exfat(backup_first_sector(), 0x80000, "-c 32M");
            },
            false,
            "Backup mount failed: no filesystem\n",
            FSE_NOT_READY,
            FSE_NOT_READY},
        StartupCase{
            "backup_unformatted",
            [](CardImage& card) {
                uint64_t external = card.sectors() - external_first_sector();
                card.write_mbr(
                    {{backup_first_sector(), 0x80000}, {external_first_sector(), external}});
                card.mkfs_fat(external_first_sector(), external);
            },
            false,
            "Backup mount failed: no filesystem\n",
            FSE_NOT_READY,
            FSE_NOT_READY},
        StartupCase{
            "external_unformatted",
            [](CardImage& card) {
                uint64_t external = card.sectors() - external_first_sector();
                card.write_mbr(
                    {{backup_first_sector(), 0x80000}, {external_first_sector(), external}});
                card.mkfs_fat(backup_first_sector(), 0x80000);
            },
            false,
            "External mount failed: no filesystem\n",
            FSE_NOT_EXIST,
            FSE_NOT_READY}),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

// A first partition holding a 600 MiB file system (602 MiB, less mkfs.fat's FATs and reserved
// sectors): an old layout, reported by its size and mounted neither way.
TEST(StorageStartup, OldPartitionTableWithBigBackupLeavesBothVolumesUnmounted) {
    CardImage card(1024 * kMiB);
    uint64_t backup_sectors = 602 * kMiB / kSector;
    uint64_t external_first = backup_first_sector() + backup_sectors;
    card.write_mbr(
        {{backup_first_sector(), backup_sectors},
         {external_first, card.sectors() - external_first}});
    card.mkfs_fat(backup_first_sector(), backup_sectors);
    card.mkfs_fat(external_first, card.sectors() - external_first);
    test::Board board;
    card.insert(board);

    FS_Error backup = FSE_OK, external = FSE_OK;
    ASSERT_EQ(
        board.run([&] {
            Storage* storage = start_storage();
            backup = storage_common_stat(storage, "/bkp/x", nullptr);
            external = storage_common_stat(storage, "/ext/x", nullptr);
        }),
        sim::RunResult::Condition)
        << board.log();
    ASSERT_EQ(fat_data_bytes(card, backup_first_sector()) >> 20, 600u) << "the fixture's size";
    EXPECT_EQ(
        log_messages(board.log(), "Storage"),
        "Backup partition is too big, probably old partition table, size: 600MiB\n");
    EXPECT_EQ(backup, FSE_NOT_READY);
    EXPECT_EQ(external, FSE_NOT_READY);
}

} // namespace
