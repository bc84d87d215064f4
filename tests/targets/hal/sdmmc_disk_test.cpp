// The FAT layer's disk on the card: status and ioctl follow the card driver, reads and writes
// are block transfers, and the two volumes are handed out once each.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <hal/fatfs/sd_fatfs_driver.h>
#include <kova/core/thread.h>

#include "../../sim/support/sdmmc_board.h"

using namespace sdmmc_test;
using sim::SdCardKind;

namespace {

TEST(SdmmcDisk, HandsOutVolumeZeroThenOneThenNoMore) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    char first[4] = "", second[4] = "", third[4] = "xyz";
    bool a = false, b = false, c = true;
    ASSERT_EQ(
        board.run([&] {
            a = fatfs_init(&sd_fatfs_driver, first);
            b = fatfs_init(&sd_fatfs_driver, second);
            c = fatfs_init(&sd_fatfs_driver, third);
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(a);
    EXPECT_STREQ(first, "0:/");
    EXPECT_TRUE(b);
    EXPECT_STREQ(second, "1:/");
    EXPECT_FALSE(c);
    EXPECT_STREQ(third, "xyz");
}

TEST(SdmmcDisk, StatusAndIoctlFollowTheCard) {
    CardBoard board(card_options(SdCardKind::SdV2High, 256ull << 20));
    DSTATUS before = 0, up = 1, after_failure = 0, initialize = 1;
    DRESULT ioctl_before = RES_OK, sync = RES_ERROR, count = RES_ERROR, size = RES_ERROR,
            block = RES_ERROR, other = RES_OK, ioctl_after = RES_OK;
    LBA_t sectors = 0;
    WORD sector_size = 0;
    DWORD block_size = 0;
    ASSERT_EQ(
        board.run([&] {
            const FatDiskDriver& d = sd_fatfs_driver;
            before = d.disk_status(0);
            ioctl_before = d.disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            initialize = d.disk_initialize(0);
            up = d.disk_status(0);
            sync = d.disk_ioctl(0, CTRL_SYNC, nullptr);
            count = d.disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
            size = d.disk_ioctl(0, GET_SECTOR_SIZE, &sector_size);
            block = d.disk_ioctl(0, GET_BLOCK_SIZE, &block_size);
            other = d.disk_ioctl(0, 99, nullptr);
            board.card().set_silent(true);
            std::vector<uint32_t> buffer(128);
            EXPECT_EQ(d.disk_read(0, reinterpret_cast<BYTE*>(buffer.data()), 0, 1), RES_ERROR);
            after_failure = d.disk_status(0);
            ioctl_after = d.disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(before, STA_NOINIT);
    EXPECT_EQ(ioctl_before, RES_NOTRDY);
    EXPECT_EQ(initialize, 0);
    EXPECT_EQ(up, 0);
    EXPECT_EQ(sync, RES_OK);
    EXPECT_EQ(count, RES_OK);
    EXPECT_EQ(sectors, 524288u);
    EXPECT_EQ(size, RES_OK);
    EXPECT_EQ(sector_size, 512);
    EXPECT_EQ(block, RES_OK);
    EXPECT_EQ(block_size, 512u);
    EXPECT_EQ(other, RES_PARERR);
    EXPECT_EQ(after_failure, STA_NOINIT);
    EXPECT_EQ(ioctl_after, RES_NOTRDY);
}

// A failed transfer leaves the card not alive; the FAT layer's next mount initialises the disk,
// which brings the card up again, so one bad block does not end the card's service. A card that
// does not come up stays not initialised.
TEST(SdmmcDisk, InitializeBringsBackTheCardAfterAFailedTransfer) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    board.card().corrupt_read(5);
    DRESULT bad = RES_OK, good = RES_ERROR, after_silence = RES_OK;
    DSTATUS after_failure = 0, initialize = 1, up = 1, silent = 0;
    ASSERT_EQ(
        board.run([&] {
            const FatDiskDriver& d = sd_fatfs_driver;
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            std::vector<uint32_t> buffer(128);
            BYTE* bytes = reinterpret_cast<BYTE*>(buffer.data());
            bad = d.disk_read(0, bytes, 5, 1);
            after_failure = d.disk_status(0);
            initialize = d.disk_initialize(0);
            up = d.disk_status(0);
            good = d.disk_read(0, bytes, 6, 1);
            board.card().set_silent(true);
            after_silence = d.disk_read(0, bytes, 6, 1);
            silent = d.disk_initialize(0);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(bad, RES_ERROR);
    EXPECT_EQ(after_failure, STA_NOINIT);
    EXPECT_EQ(initialize, 0);
    EXPECT_EQ(up, 0);
    EXPECT_EQ(good, RES_OK);
    EXPECT_EQ(after_silence, RES_ERROR);
    EXPECT_EQ(silent, STA_NOINIT);
}

// A transfer that fails is tried once more after a bring-up of the card: a passing fault costs
// nothing but the time, and a lasting one fails after the second try, with the data on the card
// as it was (reads) or as far as the card took it.
struct RetryCase {
    const char* name;
    bool write;
    uint32_t count;
    std::function<void(sim::SdCard&)> inject;
    bool passing;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class SdmmcDiskRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(SdmmcDiskRetry, FailedTransferIsTriedOnceMoreAfterABringUp) {
    const RetryCase& c = GetParam();
    CardBoard board(card_options(SdCardKind::SdV2High));
    constexpr LBA_t kFirst = 40;
    std::vector<uint8_t> data(c.count * 512);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 29 + 3);
    if (!c.write)
        for (uint32_t b = 0; b < c.count; b++)
            board.card().store().write(kFirst + b, &data[b * 512]);
    std::vector<uint32_t> buffer(c.count * 128);
    BYTE* bytes = reinterpret_cast<BYTE*>(buffer.data());
    if (c.write)
        std::memcpy(bytes, data.data(), data.size());
    DRESULT result = RES_OK;
    uint64_t bring_ups = 0, tries = 0;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            c.inject(board.card());
            uint64_t cid_reads = board.commands(2);
            uint32_t command = c.write ? (c.count > 1 ? 25 : 24) : (c.count > 1 ? 18 : 17);
            uint64_t before = board.commands(command);
            result = c.write ? sd_fatfs_driver.disk_write(0, bytes, kFirst, c.count)
                             : sd_fatfs_driver.disk_read(0, bytes, kFirst, c.count);
            bring_ups = board.commands(2) - cid_reads;
            tries = board.commands(command) - before;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(bring_ups, 1u);
    EXPECT_EQ(tries, 2u);
    if (!c.passing) {
        EXPECT_EQ(result, RES_ERROR);
        return;
    }
    EXPECT_EQ(result, RES_OK);
    std::vector<uint8_t> seen(data.size());
    if (c.write)
        for (uint32_t b = 0; b < c.count; b++)
            board.card().store().read(kFirst + b, &seen[b * 512]);
    else
        std::memcpy(seen.data(), bytes, seen.size());
    EXPECT_EQ(seen, data);
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    SdmmcDiskRetry,
    testing::Values(
        RetryCase{
            "ReadOneDamagedResponse",
            false,
            1,
            [](sim::SdCard& sd) { sd.corrupt_responses(17, 1); },
            true},
        RetryCase{
            "ReadManyDamagedResponse",
            false,
            4,
            [](sim::SdCard& sd) { sd.corrupt_responses(18, 1); },
            true},
        RetryCase{
            "WriteOneDamagedResponse",
            true,
            1,
            [](sim::SdCard& sd) { sd.corrupt_responses(24, 1); },
            true},
        RetryCase{
            "WriteManyDamagedResponse",
            true,
            4,
            [](sim::SdCard& sd) { sd.corrupt_responses(25, 1); },
            true},
        RetryCase{
            "WriteManyLostStopResponse",
            true,
            4,
            [](sim::SdCard& sd) { sd.corrupt_responses(12, 1); },
            true},
        RetryCase{"UnreadableBlock", false, 4, [](sim::SdCard& sd) { sd.fail_read(42); }, false},
        RetryCase{"UnwritableBlock", true, 4, [](sim::SdCard& sd) { sd.fail_write(41); }, false}),
    [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// A card that does not come up is not tried again at every mount the FAT layer attempts (each
// try costs the card supply's 135 ms and the bring-up's error lines): initialize then reports it
// not initialised at once and without a word, until a mount asked for allows one more try.
TEST(SdmmcDisk, ACardThatDoesNotComeUpIsTriedOncePerAllowance) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    auto failed_bring_ups = [&] {
        size_t n = 0;
        for (const LogLine& line : board.lines())
            n += line == E("SD card init failed");
        return n;
    };
    DRESULT read = RES_OK;
    std::vector<DSTATUS> quiet;
    std::vector<size_t> bring_ups;
    uint32_t quiet_ticks = 99;
    DSTATUS allowed = 0, again = 0, answering = 1;
    ASSERT_EQ(
        board.run([&] {
            const FatDiskDriver& d = sd_fatfs_driver;
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            board.card().set_silent(true);
            std::vector<uint32_t> buffer(128);
            read = d.disk_read(0, reinterpret_cast<BYTE*>(buffer.data()), 6, 1);
            bring_ups.push_back(failed_bring_ups());
            uint32_t start = kova_get_tick();
            for (int i = 0; i < 5; i++)
                quiet.push_back(d.disk_initialize(0));
            quiet_ticks = kova_get_tick() - start;
            bring_ups.push_back(failed_bring_ups());
            sd_fatfs_allow_bring_up();
            allowed = d.disk_initialize(0);
            again = d.disk_initialize(0);
            bring_ups.push_back(failed_bring_ups());
            board.card().set_silent(false);
            sd_fatfs_allow_bring_up();
            answering = d.disk_initialize(0);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(read, RES_ERROR);
    EXPECT_EQ(quiet, std::vector<DSTATUS>(5, STA_NOINIT));
    EXPECT_EQ(quiet_ticks, 0u);
    EXPECT_EQ(bring_ups, (std::vector<size_t>{1, 1, 2}));
    EXPECT_EQ(allowed, STA_NOINIT);
    EXPECT_EQ(again, STA_NOINIT);
    EXPECT_EQ(answering, 0);
}

TEST(SdmmcDisk, ReadsAndWritesReachTheCardFromAnyBuffer) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    std::vector<uint8_t> data(3 * 512);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 13);
    std::vector<uint8_t> out(data.size() + 1), in(data.size() + 1);
    std::memcpy(out.data() + 1, data.data(), data.size());
    DRESULT wrote = RES_ERROR, read = RES_ERROR;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            // Buffers of the FAT layer's callers need not be word aligned.
            wrote = sd_fatfs_driver.disk_write(0, out.data() + 1, 77, 3);
            read = sd_fatfs_driver.disk_read(0, in.data() + 1, 77, 3);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(wrote, RES_OK);
    EXPECT_EQ(read, RES_OK);
    EXPECT_EQ(std::vector<uint8_t>(in.begin() + 1, in.end()), data);
    std::vector<uint8_t> block(512);
    board.card().store().read(78, block.data());
    EXPECT_EQ(block, std::vector<uint8_t>(data.begin() + 512, data.begin() + 1024));
}

// New and changed entries carry the board's calendar.
TEST(SdmmcDisk, TheFatTimeIsTheRtcCalendar) {
    sim::MachineOptions options;
    options.rtc_start = 1741064768; // 2025-03-04 05:06:08 UTC
    CardBoard board(std::make_shared<sim::SdCard>(card_options(SdCardKind::SdV2High)), options);
    DWORD time = 0;
    ASSERT_EQ(board.run([&] { time = get_fattime(); }), sim::RunResult::Condition);
    EXPECT_EQ(time >> 25, 2025u - 1980u);
    EXPECT_EQ((time >> 21) & 0xF, 3u);
    EXPECT_EQ((time >> 16) & 0x1F, 4u);
    EXPECT_EQ((time >> 11) & 0x1F, 5u);
    EXPECT_EQ((time >> 5) & 0x3F, 6u);
    EXPECT_EQ(time & 0x1F, 4u); // 8 seconds, counted in pairs
}

} // namespace
