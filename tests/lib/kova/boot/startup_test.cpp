// Start-up through the firmware's real main(), and the service-start loop with tables of the
// tests' own.
#include <gtest/gtest.h>

#include <services.h>

#include <cstring>
#include <regex>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <hal/nvm/kova_hal_nvm.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>
#include <kova/vornish.h>
#include <version/version.h>

#include <rtos.h>
#include <services/power/power_service/power.h>
#include <system/updater/updater.h>
#include <services/storage/storage.h>

#include "firmware_harness.h"

namespace {

// One Info line as the log writes it: tick, colour, level letter, tag, message, CR LF.
std::string info_line(const std::string& tag, const std::string& message) {
    return "(\\d+) \x1b\\[0;32m\\[I\\]\\[" + tag + "\\] \x1b\\[0m" + message + "\r\n";
}

std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// True when every pattern matches the log, each after the previous one's match.
bool in_order(const std::string& log, const std::vector<std::string>& patterns) {
    std::string::const_iterator from = log.begin();
    for (const std::string& pattern : patterns) {
        std::smatch match;
        if (!std::regex_search(from, log.end(), match, std::regex(pattern)))
            return false;
        from = match[0].second;
    }
    return true;
}

TEST(Startup, MainLogsBannerBootModeServicesAndCompletionInOrder) {
    test::Board board;
    board.boot_main(2000);
    const Version* v = version_get();
    std::string banner = "\r\n\tFirmware version:\t" + std::string(version_get_version(v)) +
                         "\r\n\tBuild date:\t\t" + version_get_builddate(v) +
                         "\r\n\tGit Commit:\t\t" + version_get_githash(v) + " (" +
                         version_get_gitbranchnum(v) + ")" +
                         (version_get_dirty_flag(v) ? " (dirty)" : "") + "\r\n\tGit Branch:\t\t" +
                         version_get_gitbranch(v);
    // The services start while "Init" goes on, so their own lines may come in between. The
    // count is the table's, whose rows TableRowsAreTheSystemsInStartOrder checks.
    EXPECT_TRUE(in_order(
        board.log(),
        {info_line("Vornish", escaped(banner)),
         info_line("Vornish", "Boot mode 0"),
         info_line(
             "SvcStartup", "Starting " + std::to_string(VORNISH_SERVICES_COUNT) + " services"),
         info_line("Vornish", "Startup complete")}))
        << board.log();
    // Nothing of the early bring-up is seen: the log had no output then.
    EXPECT_EQ(board.log().find("KovaHalOs"), std::string::npos);
}

// The system's service table, in start order: thread body (NULL where the service is not built
// yet), thread name, appid, stack bytes, flags.
struct ServiceRow {
    KovaThreadCallback app;
    const char* name;
    const char* appid;
    uint32_t stack_size;
};

const ServiceRow kSystemServices[] = {
    {storage_srv, "StorageSrv", "storage", 8192},
    {power_srv_app, "PowerSrv", "power_srv", 2048},
    {nullptr, "BackDisplaySrv", "back_display", 4096},
    {nullptr, "FrontDisplaySrv", "front_display", 4096},
    {nullptr, "Gui", "gui", 8192},
    {updater_srv, "UpdaterSvc", "updater", 2048},
};

// Every row the table holds is one of the system's rows, in the system's start order: nothing
// out of order and nothing else. Services not written yet are simply not there.
TEST(Services, TableRowsAreTheSystemsInStartOrder) {
    ASSERT_GE(VORNISH_SERVICES_COUNT, 1u);
    size_t next = 0;
    for (size_t i = 0; i < VORNISH_SERVICES_COUNT; i++) {
        const VornishInternalApplication& row = VORNISH_SERVICES[i];
        SCOPED_TRACE(row.name);
        while (next < std::size(kSystemServices) && strcmp(kSystemServices[next].name, row.name))
            next++;
        ASSERT_LT(next, std::size(kSystemServices))
            << "not a service of the system, or out of order";
        const ServiceRow& expected = kSystemServices[next++];
        EXPECT_STREQ(row.appid, expected.appid);
        EXPECT_EQ(row.stack_size, expected.stack_size);
        EXPECT_EQ(row.flags, VornishInternalApplicationFlagDefault);
        EXPECT_NE(row.app, nullptr);
        if (expected.app) {
            EXPECT_EQ(row.app, expected.app);
        }
    }
}

// The whole table: six services. Skipped, naming what is missing, until every service is built.
TEST(Services, TableHoldsAllSixServices) {
    if (VORNISH_SERVICES_COUNT < std::size(kSystemServices)) {
        std::string missing;
        for (size_t i = VORNISH_SERVICES_COUNT; i < std::size(kSystemServices); i++)
            missing += std::string(" ") + kSystemServices[i].name;
        GTEST_SKIP() << "not in the table yet:" << missing;
    }
    EXPECT_EQ(VORNISH_SERVICES_COUNT, 6u);
}

// Backup SRAM kept in a file, so that a second board boots with what the first one left.
class PersistentRecord {
  public:
    PersistentRecord() {
        char name[] = "/tmp/startup_test_bkpsram_XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path_ = name;
    }
    ~PersistentRecord() { unlink(path_.c_str()); }
    sim::MachineOptions options() const {
        sim::MachineOptions options;
        options.bkpsram_file = path_;
        return options;
    }

  private:
    std::string path_;
};

TEST(Startup, BootModeComesFromThePersistentRecord) {
    PersistentRecord record;
    {
        test::Board board(record.options());
        ASSERT_EQ(
            board.run([] {
                kova_hal_nvm_init_early();
                kova_hal_nvm_set_boot_mode(KovaHalNvmBootModeUpdate);
            }),
            sim::RunResult::Condition);
    }
    test::Board board(record.options());
    board.boot_main(2000);
    EXPECT_TRUE(std::regex_search(board.log(), std::regex(info_line("Vornish", "Boot mode 1"))))
        << board.log();
}

TEST(Startup, MissingVersionRecordIsNamed) {
    test::Board board;
    ASSERT_EQ(board.run([] { vornish_print_version("Radio", NULL); }), sim::RunResult::Condition);
    EXPECT_TRUE(
        std::regex_search(board.log(), std::regex(info_line("Vornish", "No build info for Radio"))))
        << board.log();
}

// ---- service start ----

struct ServiceSeen {
    std::string appid;
    uint32_t priority = 0;
};

ServiceSeen g_seen[2];
volatile bool g_started_before_return;

int32_t service_body(void* context) {
    int index = kova_thread_get_name(kova_thread_get_current())[7] - '0';
    g_seen[index].appid = kova_thread_get_appid(kova_thread_get_current_id());
    g_seen[index].priority = rtos_task_get_priority(NULL);
    g_started_before_return = true;
    for (;;) {
        kova_delay_tick(KovaWaitForever);
    }
}

const VornishInternalApplication kServices[] = {
    {service_body, "Service0", "first", 1024, VornishInternalApplicationFlagDefault},
    {service_body, "Service1", "second", 2048, VornishInternalApplicationFlagDefault},
};

TEST(Startup, ServicesStartInTableOrderWithTheirAppidAndDefaultPriority) {
    test::Board board;
    g_seen[0] = g_seen[1] = {};
    g_started_before_return = false;
    bool ran_before_return = true;
    ASSERT_EQ(
        board.run([&] {
            kova_log_set_level(KovaLogLevelDebug);
            vornish_start_services(kServices, 2);
            ran_before_return = g_started_before_return;
            kova_delay_tick(1);
        }),
        sim::RunResult::Condition);
    EXPECT_FALSE(ran_before_return); // equal priority: nothing waited for them
    EXPECT_EQ(g_seen[0].appid, "first");
    EXPECT_EQ(g_seen[1].appid, "second");
    EXPECT_EQ(g_seen[0].priority, (uint32_t)KovaThreadPriorityNormal);
    std::regex expected(
        info_line("SvcStartup", "Starting 2 services") +
        "\\d+ \x1b\\[0;34m\\[D\\]\\[SvcStartup\\] \x1b\\[0mStarting service Service0\r\n"
        "\\d+ \x1b\\[0;34m\\[D\\]\\[SvcStartup\\] \x1b\\[0mStarting service Service1\r\n");
    EXPECT_TRUE(std::regex_search(board.log(), expected)) << board.log();
}

struct DebugCase {
    bool debug_flag;
    bool debug_lines;
};

void PrintTo(const DebugCase& c, std::ostream* os) {
    *os << (c.debug_flag ? "Debug flag set" : "Debug flag clear");
}

class StartupDebugFlag : public testing::TestWithParam<DebugCase> {};

// The Debug flag of the persistent record decides, at the next boot, whether Debug lines appear.
TEST_P(StartupDebugFlag, DecidesWhetherDebugLinesAppear) {
    static DebugCase c;
    c = GetParam();
    PersistentRecord record;
    {
        test::Board board(record.options());
        ASSERT_EQ(
            board.run([] {
                kova_hal_nvm_init_early();
                if (c.debug_flag)
                    kova_hal_nvm_set_flag(KovaHalNvmFlagDebug);
            }),
            sim::RunResult::Condition);
    }
    test::Board board(record.options());
    ASSERT_EQ(
        board.run([] {
            kova_hal_nvm_init_early(); // as the bring-up does at every boot
            vornish_start_services(kServices, 1);
            kova_delay_tick(1);
        }),
        sim::RunResult::Condition);
    bool seen =
        board.log().find("[D][SvcStartup] \x1b[0mStarting service Service0") != std::string::npos;
    EXPECT_EQ(seen, c.debug_lines) << board.log();
}

INSTANTIATE_TEST_SUITE_P(
    Flag, StartupDebugFlag, testing::Values(DebugCase{true, true}, DebugCase{false, false}));

} // namespace
