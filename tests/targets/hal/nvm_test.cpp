// The persistent record in backup SRAM: its byte layout, reinitialisation of a damaged record,
// the Debug flag's effect on the log level and the debug interface, survival across boots, and
// the boot log that reports it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bus.h"
#include "firmware_harness.h"

#include <hal/nvm/kova_hal_nvm.h>
#include <kova/core/log.h>

#include "dbgmcu.h"
#include "pwr.h"

// Backup SRAM of the simulated board.
extern "C" uint8_t kova_sim_bkpsram[2048];

namespace {

using Record = std::array<uint8_t, 24>;

Record record_bytes(
    uint32_t magic,
    uint32_t version,
    uint32_t flags,
    uint8_t boot_mode,
    uint32_t fault,
    uint32_t switch_pos) {
    Record r{};
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            r[at + i] = (uint8_t)(v >> (8 * i));
    };
    put32(0, magic);
    put32(4, version);
    put32(8, flags);
    r[12] = boot_mode;
    put32(16, fault);
    put32(20, switch_pos);
    return r;
}

const Record kFreshRecord = record_bytes(0xB00B0005u, 1, 0, 0, 0, 0);

void store_record(const Record& r) {
    std::memcpy(kova_sim_bkpsram, r.data(), r.size());
}

Record stored_record() {
    Record r;
    std::memcpy(r.data(), kova_sim_bkpsram, r.size());
    return r;
}

struct EarlyCase {
    const char* name;
    Record before;
    Record after; // the record once kova_hal_nvm_init_early has run
    bool debug;
    int boot_mode;
};

class NvmInitEarly : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(NvmInitEarly, KeepsAValidRecordAndReplacesADamagedOne) {
    const EarlyCase& c = GetParam();
    test::Board board;
    store_record(c.before);
    bool debug_flag = false;
    int boot_mode = -1, level = -1;
    ASSERT_EQ(
        board.run([&] {
            kova_hal_nvm_init_early();
            debug_flag = kova_hal_nvm_is_flag_set(KovaHalNvmFlagDebug);
            boot_mode = kova_hal_nvm_get_boot_mode();
            level = kova_log_get_level();
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(stored_record(), c.after);
    EXPECT_EQ(debug_flag, c.debug);
    EXPECT_EQ(boot_mode, c.boot_mode);
    EXPECT_EQ(level, c.debug ? KovaLogLevelDebug : KovaLogLevelInfo);
    sim::Bus& bus = board.machine().bus();
    EXPECT_EQ(
        bus.stored(PWR_BASE + 0x28, 4) & PWR_DBPR_DBP, PWR_DBPR_DBP); // backup domain writable
    uint32_t keep_alive = DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
    EXPECT_EQ(bus.stored(DBGMCU_BASE + 0x04, 4) & keep_alive, c.debug ? keep_alive : 0u);
}

const Record kDebugUpdate = record_bytes(0xB00B0005u, 1, 0x5, 1, 0x11223344u, 0x55667788u);

INSTANTIATE_TEST_SUITE_P(
    Records,
    NvmInitEarly,
    ::testing::Values(
        EarlyCase{"BlankMemory", Record{}, kFreshRecord, false, 0},
        EarlyCase{"ValidKeptAsIs", kDebugUpdate, kDebugUpdate, true, 1},
        EarlyCase{
            "ValidWithoutDebug",
            record_bytes(0xB00B0005u, 1, 0x6, 0, 7, 9),
            record_bytes(0xB00B0005u, 1, 0x6, 0, 7, 9),
            false,
            0},
        EarlyCase{
            "WrongMagic",
            record_bytes(0xB00B0004u, 1, 0x7, 1, 0x1234, 0x5678),
            kFreshRecord,
            false,
            0},
        EarlyCase{
            "WrongVersion",
            record_bytes(0xB00B0005u, 2, 0x7, 1, 0x1234, 0x5678),
            kFreshRecord,
            false,
            0},
        EarlyCase{
            "GarbagePadding",
            [] {
                // Padding is not checked: a record is judged by its header only.
                Record r = record_bytes(0xB00B0005u, 1, 0, 1, 0, 0);
                r[13] = 0xEE;
                return r;
            }(),
            [] {
                Record r = record_bytes(0xB00B0005u, 1, 0, 1, 0, 0);
                r[13] = 0xEE;
                return r;
            }(),
            false,
            1}),
    [](const ::testing::TestParamInfo<EarlyCase>& info) { return std::string(info.param.name); });

TEST(Nvm, FlagsAndBootMode) {
    test::Board board;
    std::vector<bool> flags;
    Record after_set{};
    int mode_after = -1;
    ASSERT_EQ(
        board.run([&] {
            kova_hal_nvm_init_early();
            kova_hal_nvm_set_flag(KovaHalNvmFlagStorageFormatInternal);
            kova_hal_nvm_set_flag(31);
            kova_hal_nvm_set_boot_mode(KovaHalNvmBootModeUpdate);
            std::memcpy(after_set.data(), kova_sim_bkpsram, after_set.size());
            for (uint32_t flag : {0u, 1u, 2u, 31u, 32u, 33u, 0xFFFFFFFFu})
                flags.push_back(kova_hal_nvm_is_flag_set(flag));
            kova_hal_nvm_clear_flag(31);
            flags.push_back(kova_hal_nvm_is_flag_set(31));
            mode_after = kova_hal_nvm_get_boot_mode();
            kova_hal_nvm_reset();
            flags.push_back(kova_hal_nvm_is_flag_set(KovaHalNvmFlagStorageFormatInternal));
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(after_set, record_bytes(0xB00B0005u, 1, 0x80000004u, 1, 0, 0));
    // Flags 32 and above read false even though the word has only 32 bits.
    EXPECT_EQ(
        flags, (std::vector<bool>{false, false, true, true, false, false, false, false, false}));
    EXPECT_EQ(mode_after, KovaHalNvmBootModeUpdate);
    EXPECT_EQ(stored_record(), kFreshRecord);
}

TEST(Nvm, SettingFlagThirtyTwoStopsTheSystem) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(
        board.run([] {
            kova_hal_nvm_init_early();
            kova_hal_nvm_set_flag(32);
        }),
        sim::RunResult::Halted);
    EXPECT_NE(board.log().find("[CRASH][Test] kova_check failed"), std::string::npos)
        << board.log();
}

TEST(Nvm, InitLogsInitOk) {
    test::Board board;
    ASSERT_EQ(board.run([] { kova_hal_nvm_init(); }), sim::RunResult::Condition);
    EXPECT_NE(board.log().find("[I][KovaHalNvm] \x1b[0mInit OK\r\n"), std::string::npos)
        << board.log();
}

// A flag set in one boot is still there in the next, also when the battery-backed memory lives in
// a file between two machines.
TEST(Nvm, SurvivesAResetOfTheBoard) {
    char path[] = "/tmp/nvm_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(path);
    sim::MachineOptions options;
    options.bkpsram_file = path;
    {
        test::Board first(options);
        ASSERT_EQ(
            first.run([] {
                kova_hal_nvm_init_early();
                kova_hal_nvm_set_flag(KovaHalNvmFlagDebug);
                kova_hal_nvm_set_boot_mode(KovaHalNvmBootModeUpdate);
            }),
            sim::RunResult::Condition);
    }
    std::memset(kova_sim_bkpsram, 0, sizeof(kova_sim_bkpsram));
    bool debug = false;
    int mode = -1, level = -1;
    {
        test::Board second(options);
        ASSERT_EQ(
            second.run([&] {
                kova_hal_nvm_init_early();
                debug = kova_hal_nvm_is_flag_set(KovaHalNvmFlagDebug);
                mode = kova_hal_nvm_get_boot_mode();
                level = kova_log_get_level();
            }),
            sim::RunResult::Condition);
    }
    std::remove(path);
    EXPECT_TRUE(debug);
    EXPECT_EQ(mode, KovaHalNvmBootModeUpdate);
    EXPECT_EQ(level, KovaLogLevelDebug);
}

// The real start-up: the boot mode it logs comes from the record, a damaged record is reported as
// Normal after it has been replaced, and the Debug flag leaves the log at Debug.
struct BootCase {
    const char* name;
    Record record;
    const char* boot_line;
    KovaLogLevel level; // the level start-up left (read while the board is paused)
};

class NvmBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(NvmBoot, LogsTheBootModeOfTheRecord) {
    const BootCase& c = GetParam();
    test::Board board;
    store_record(c.record);
    board.boot_main(5000);
    const std::string& log = board.log();
    EXPECT_NE(
        log.find(std::string("[I][Vornish] \x1b[0m") + c.boot_line + "\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Startup complete"), std::string::npos) << log;
    EXPECT_EQ(kova_log_get_level(), c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Boot,
    NvmBoot,
    ::testing::Values(
        BootCase{
            "DamagedIsNormal",
            record_bytes(0xDEADBEEFu, 1, 0x1, 1, 0, 0),
            "Boot mode 0",
            KovaLogLevelInfo},
        BootCase{
            "UpdateMode",
            record_bytes(0xB00B0005u, 1, 0x0, 1, 0, 0),
            "Boot mode 1",
            KovaLogLevelInfo},
        BootCase{
            "DebugFlag",
            record_bytes(0xB00B0005u, 1, 0x1, 0, 0, 0),
            "Boot mode 0",
            KovaLogLevelDebug}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

} // namespace
