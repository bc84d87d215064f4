// vornish-sim's closing summary, read from a log as the firmware writes it.
#include <gtest/gtest.h>

#include "run_summary.h"

namespace {

std::string line(int tick, const char* level, const char* tag, const std::string& message) {
    return std::to_string(tick) + " \x1b[0;32m[" + level + "][" + tag + "] \x1b[0m" + message +
           "\r\n";
}

TEST(RunSummary, SuccessfulUpdate) {
    std::string log = line(1, "I", "UpdWorker", "Stage 1, progress 0") +
                      line(1, "I", "UpdaterSrv", "Loading update manifest, update progress: 1%") +
                      line(9, "I", "UpdWorker", "Stage 12, progress 100") +
                      line(9, "I", "UpdaterSrv", "Restarting..., update progress: 99%");
    vornish_sim::UpdateSummary s = vornish_sim::summarize_log(log);
    EXPECT_EQ(s.stage, 12);
    EXPECT_EQ(s.status, "Restarting...");
    EXPECT_EQ(s.overall, 99);
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(s.crash, "");
}

TEST(RunSummary, FailedUpdateKeepsTheErrorText) {
    std::string log =
        line(3, "I", "UpdWorker", "Stage 4, progress 0") +
        line(3, "I", "UpdaterSrv", "Validating flash, update progress: 40%") +
        line(4, "I", "UpdWorker", "Stage 13, progress 0") +
        line(4, "E", "UpdaterSrv", "Error: Flash compare error #[4-37], failed at 41%");
    vornish_sim::UpdateSummary s = vornish_sim::summarize_log(log);
    EXPECT_EQ(s.stage, 13);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.status, "Flash compare error #[4-37]");
    EXPECT_EQ(s.overall, 41);
}

TEST(RunSummary, NoUpdateAndACrash) {
    std::string log = line(1, "I", "Storage", "mounted") +
                      "\r\n\x1b[0;31m[CRASH][UpdateWorker] kova_check failed\r\n";
    vornish_sim::UpdateSummary s = vornish_sim::summarize_log(log);
    EXPECT_EQ(s.stage, -1);
    EXPECT_EQ(s.overall, -1);
    EXPECT_EQ(s.crash, "[CRASH][UpdateWorker] kova_check failed");
}

} // namespace
