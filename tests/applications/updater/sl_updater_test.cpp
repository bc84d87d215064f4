// The SiWx917 bootloader dialogue against the simulated chip: installs of both image types,
// retries at lower speeds, the watchdog at every state, progress, and a bootloader that
// misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "updater_board.h"

using namespace updater_test;
using sim::Siwx917Prompt;

namespace {

// The size makes the upload span several file reads: at 4512 bytes a read, 10000 bytes go as 4512,
// 4512 and 976.
constexpr size_t kImageSize = 10000;

// Any substring counts, so callers give a line without its time or tag. Neither the order nor the
// number of matches is checked.
bool logged(const std::string& log, const std::string& line) {
    return log.find(line) != std::string::npos;
}

// Every run ends the same way, whatever happened: chip back in its firmware, UART free,
// nothing left on the heap.
void expect_clean_end(UpdaterBoard& b, const RunOutcome& out, unsigned attempts) {
    EXPECT_EQ(out.board, sim::RunResult::Condition) << b.log();
    EXPECT_EQ(out.results.size(), attempts);
    EXPECT_EQ(b.chip().mode(), sim::Siwx917Mode::Firmware);
    // One bootloader start per attempt: sl_updater_run does not retry by itself, the loop in
    // UpdaterBoard::run does.
    EXPECT_EQ(b.chip().bootloader_starts(), attempts);
    EXPECT_EQ(b.chip().firmware_starts(), 1 + attempts); // the board's start, then each run's end
    EXPECT_FALSE(out.uart_busy_after);
    // The first figure is taken before the updater is allocated and the second after it is freed,
    // so a leak in any of the attempts shows here.
    EXPECT_EQ(out.heap_before, out.heap_after);
}

// What one image type must lead to: `stack` is the argument to sl_updater_run, `type` and `slot`
// say where the chip must hold the image, and the two lines are the log's record of those choices.
struct ImageCase {
    bool stack;
    sim::Siwx917Image type;
    unsigned slot;
    const char* type_line;
    const char* slot_line;
};

class ImageTypes : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageTypes, InstallsTheImageInItsSlot) {
    const ImageCase& c = GetParam();
    UpdaterBoard b;
    std::vector<uint8_t> image = random_bytes(kImageSize, 7);
    b.put("/fw.rps", image);
    RunOutcome out = b.run("/ext/fw.rps", c.stack, 30, {0});
    expect_clean_end(b, out, 1);
    ASSERT_EQ(out.results, std::vector<bool>{true}) << b.log();
    const std::vector<uint8_t>* got = b.chip().image(c.type, c.slot);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, image);
    EXPECT_EQ(b.chip().installed_slot(c.type), c.slot);
    EXPECT_EQ(b.chip().receiver().file_name(), "FIRMWA.RPS");
    // The chip's images can be kept for inspection.
    // A folder of this case's own: the cases run side by side.
    std::string dir = testing::TempDir() + "/siwx917-images-" + std::to_string((int)c.type) + "-" +
                      std::to_string(c.slot);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(b.chip().save_images(dir));
    std::ifstream saved(dir + (c.stack ? "/nwp_0.rps" : "/mcu_1.rps"), std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(saved), {}), image);
    std::filesystem::remove_all(dir);
    const std::string log = b.log();
    for (const char* line :
         {"Leader sent: U",
          "UART Baud Rate change request sent: b",
          "UART Baud Rate speed request sent: 4",
          "Baud rate auto set",
          "New Leader sent: U",
          "BL baud rate set to 921600",
          c.type_line,
          c.slot_line,
          "Kermit init",
          "Kermit upload complete",
          "Setting install timeout to 30 seconds",
          "Install success",
          "Stopping event loop, state: 10"})
        EXPECT_TRUE(logged(log, line)) << line << "\n" << log;
}

// The two images differ in both type and slot, so a mix-up of either fails a case.
INSTANTIATE_TEST_SUITE_P(
    SlUpdater,
    ImageTypes,
    testing::Values(
        ImageCase{true, sim::Siwx917Image::Nwp, 0, "Image type set to: B", "Image slot set to: 0"},
        ImageCase{
            false, sim::Siwx917Image::Mcu, 1, "Image type set to: 4", "Image slot set to: 1"}));

TEST(SlUpdater, LineNoiseAtTheTopSpeedFailsAndTheNextSpeedWorks) {
    UpdaterBoard b;
    // The limit itself stays clean: 921600 baud is disturbed, while the second attempt at 460800
    // gets through.
    b.chip().faults().noise_above_baud = 460800;
    std::vector<uint8_t> image = random_bytes(kImageSize, 3);
    b.put("/fw.rps", image);
    // Three throttles are offered but the loop stops at the first success, so ratio 2 is never
    // tried and two attempts are expected.
    RunOutcome out = b.run("/ext/fw.rps", true, 30, {0, 1, 2});
    expect_clean_end(b, out, 2);
    EXPECT_EQ(out.results, (std::vector<bool>{false, true})) << b.log();
    EXPECT_TRUE(logged(b.log(), "BL baud rate set to 460800"));
    EXPECT_EQ(*b.chip().image(sim::Siwx917Image::Nwp, 0), image);
}

TEST(SlUpdater, ThreeAttemptsWithFaultsInTheFirstTwo) {
    UpdaterBoard b;
    // Faults are tied to a bootloader start, counted from 1. Start 1 never asks for the slot,
    // start 2 takes the upload but fails to install, and start 3 has no fault of its own.
    sim::Siwx917Faults silent_slot;
    silent_slot.silent.insert(Siwx917Prompt::SlotPrompt);
    sim::Siwx917Faults failing_install;
    failing_install.install_fails = true;
    b.chip().set_faults_for_start(1, silent_slot);
    b.chip().set_faults_for_start(2, failing_install);
    std::vector<uint8_t> image = random_bytes(kImageSize, 5);
    b.put("/fw.rps", image);
    RunOutcome out = b.run("/ext/fw.rps", false, 15, {0, 1, 2});
    expect_clean_end(b, out, 3);
    EXPECT_EQ(out.results, (std::vector<bool>{false, false, true})) << b.log();
    const std::string log = b.log();
    EXPECT_TRUE(logged(log, "Watchdog expired"));
    EXPECT_TRUE(logged(log, "Install failed"));
    // Ratios 0, 1 and 2 must each set their own speed, each half the one before. Both faults
    // strike after the speed change, so even the failed attempts log it.
    for (const char* line :
         {"BL baud rate set to 921600", "BL baud rate set to 460800", "BL baud rate set to 230400"})
        EXPECT_TRUE(logged(log, line)) << line;
    EXPECT_EQ(*b.chip().image(sim::Siwx917Image::Mcu, 1), image);
}

// A bootloader that falls silent: the watchdog ends the run in the state that waited.
struct SilenceCase {
    Siwx917Prompt prompt;
    int state;
};

class Watchdog : public testing::TestWithParam<SilenceCase> {};

TEST_P(Watchdog, EndsTheRunInTheStateThatWaited) {
    // The silent prompt is the one the dialogue needs next, so the state in the last log line
    // shows how far it came. The chip must still be back in its firmware afterwards.
    const SilenceCase& c = GetParam();
    UpdaterBoard b;
    b.chip().faults().silent.insert(c.prompt);
    b.put("/fw.rps", random_bytes(kImageSize, 9));
    RunOutcome out = b.run("/ext/fw.rps", true, 30, {0});
    expect_clean_end(b, out, 1);
    EXPECT_EQ(out.results, std::vector<bool>{false});
    EXPECT_TRUE(logged(b.log(), "Watchdog expired")) << b.log();
    EXPECT_TRUE(logged(b.log(), "Stopping event loop, state: " + std::to_string(c.state)))
        << b.log();
}

INSTANTIATE_TEST_SUITE_P(
    SlUpdater,
    Watchdog,
    testing::Values(
        SilenceCase{Siwx917Prompt::Banner, 0},
        SilenceCase{Siwx917Prompt::Menu, 1},
        SilenceCase{Siwx917Prompt::SpeedList, 2},
        SilenceCase{Siwx917Prompt::Leader, 3}, // the speed detection fails, then silence
        SilenceCase{Siwx917Prompt::SpeedConfirmed, 3},
        SilenceCase{Siwx917Prompt::MenuAgain, 5},
        SilenceCase{Siwx917Prompt::SlotPrompt, 6},
        SilenceCase{Siwx917Prompt::SendPrompt, 7},
        SilenceCase{Siwx917Prompt::Ack, 8}));

// The virtual time of the first log line that holds `text` (0: none); log lines start with it.
uint64_t logged_at_ms(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    if (at == std::string::npos)
        return 0;
    size_t line = log.rfind('\n', at);
    return std::strtoull(log.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 10);
}

TEST(SlUpdater, InstallSlowerThanTheTimeoutEndsTheRunAtTheTimeout) {
    sim::Siwx917Config config;
    config.install_us = 20'000'000;
    UpdaterBoard b(config);
    b.put("/fw.rps", random_bytes(kImageSize, 2));
    RunOutcome out = b.run("/ext/fw.rps", true, 5, {0});
    expect_clean_end(b, out, 1);
    EXPECT_EQ(out.results, std::vector<bool>{false});
    const std::string log = b.log();
    EXPECT_TRUE(logged(log, "Setting install timeout to 5 seconds"));
    EXPECT_TRUE(logged(log, "Stopping event loop, state: 9"));
    // Counted from the end of the upload, not from the last byte the chip sent.
    const uint64_t uploaded = logged_at_ms(log, "Kermit upload complete");
    const uint64_t expired = logged_at_ms(log, "Install timeout expired");
    ASSERT_GT(uploaded, 0u) << log;
    EXPECT_NEAR((double)(expired - uploaded), 5000.0, 150.0) << log;
}

// A chip that installs without a word after the upload has the whole install time to report.
TEST(SlUpdater, SilenceAfterTheUploadIsTheInstallWait) {
    UpdaterBoard b; // installs in 5 s
    b.chip().faults().silent.insert(Siwx917Prompt::Installing);
    std::vector<uint8_t> image = random_bytes(kImageSize, 13);
    b.put("/fw.rps", image);
    RunOutcome out = b.run("/ext/fw.rps", true, 30, {0});
    expect_clean_end(b, out, 1);
    EXPECT_EQ(out.results, std::vector<bool>{true}) << b.log();
    EXPECT_FALSE(logged(b.log(), "Watchdog expired")) << b.log();
    EXPECT_EQ(*b.chip().image(sim::Siwx917Image::Nwp, 0), image);
}

TEST(SlUpdater, InstallTimeoutOfZeroIsRefused) {
    UpdaterBoard b;
    b.put("/fw.rps", random_bytes(kImageSize, 14));
    RunOutcome out = b.run("/ext/fw.rps", true, 0, {0});
    EXPECT_EQ(out.results, std::vector<bool>{false});
    EXPECT_TRUE(logged(b.log(), "Invalid install timeout: 0 seconds")) << b.log();
    EXPECT_EQ(b.chip().bootloader_starts(), 0u);
    EXPECT_EQ(out.heap_before, out.heap_after);
}

// The image is read ahead in whole chunks: it arrives whole whatever its size against the
// chunks and the packets, costs about one card read for every 4 KiB, and an attempt that
// failed half-way leaves nothing behind for the next one, which sends the image from its start.
TEST(SlUpdater, ImageIsReadAheadInWholeChunks) {
    auto upload = [](size_t size, bool fail_first, uint64_t* reads) {
        UpdaterBoard b;
        std::vector<uint8_t> image = random_bytes(size, 21);
        b.put("/fw.rps", image);
        if (fail_first) {
            sim::Siwx917Faults nak;
            nak.reply_packet = 4; // a data packet in the middle of the image
            nak.reply_type = 'N';
            b.chip().set_faults_for_start(1, nak);
        }
        RunOutcome out = b.run(
            "/ext/fw.rps",
            true,
            30,
            fail_first ? std::vector<uint8_t>{0, 1} : std::vector<uint8_t>{0});
        EXPECT_EQ(out.results.back(), true) << b.log();
        const std::vector<uint8_t>* got = b.chip().image(sim::Siwx917Image::Nwp, 0);
        EXPECT_TRUE(got && *got == image) << size;
        *reads = b.card_reads();
    };
    uint64_t base = 0, reads = 0;
    upload(1, false, &base);
    for (size_t size : {4095u, 4096u, 4512u, 4513u, 8193u, 200003u}) {
        SCOPED_TRACE(size);
        upload(size, false, &reads);
        // A chunk a read, and now and then one of the allocation table.
        EXPECT_LE(reads - base, size / 4096 * 5 / 4 + 2);
    }
    upload(60000, true, &reads);
}

// A bootloader that never stops talking (a print loop) but never gets anywhere: every attempt
// ends at its deadline with its own line, the next one runs, and the text it sent is not kept.
struct BabbleCase {
    Siwx917Prompt from;
    int state;
    const char* line;
    uint64_t deadline_ms; // from the start of the state
};

class Babble : public testing::TestWithParam<BabbleCase> {};

TEST_P(Babble, EveryAttemptEndsAtItsDeadline) {
    const BabbleCase& c = GetParam();
    UpdaterBoard b;
    b.chip().faults().babble_at = c.from;
    b.chip().faults().babble_period_us = 1'000; // 26 bytes a millisecond, the line nearly full
    b.put("/fw.rps", random_bytes(kImageSize, 15));
    RunOutcome out = b.run("/ext/fw.rps", false, 15, {0, 1, 2});
    expect_clean_end(b, out, 3);
    EXPECT_EQ(out.results, (std::vector<bool>{false, false, false})) << b.log();
    const std::string log = messages(b.log(), "SlUpdater");
    size_t stops = 0;
    for (size_t at = 0; (at = log.find(c.line, at)) != std::string::npos; at++)
        stops++;
    EXPECT_EQ(stops, 3u) << log;
    EXPECT_TRUE(logged(log, "Stopping event loop, state: " + std::to_string(c.state))) << log;
    EXPECT_FALSE(logged(log, "Watchdog expired")) << log;
    // Three deadlines and the dialogue before each.
    EXPECT_LT(out.run_ms, 3 * (c.deadline_ms + 2000)) << log;
    // The text waited through is dropped as it comes, not kept for the whole deadline.
    EXPECT_LT(out.heap_before - out.heap_lowest, 32u * 1024u);
}

INSTANTIATE_TEST_SUITE_P(
    SlUpdater,
    Babble,
    testing::Values(
        BabbleCase{Siwx917Prompt::Menu, 1, "Step deadline expired", 10000},
        BabbleCase{Siwx917Prompt::MenuAgain, 5, "Step deadline expired", 10000},
        BabbleCase{Siwx917Prompt::Ack, 8, "Step deadline expired", 10000},
        BabbleCase{Siwx917Prompt::Installing, 9, "Install timeout expired", 15000}));

TEST(SlUpdater, ReportsUploadAndInstallProgress) {
    UpdaterBoard b; // installs in 5 s
    const size_t size = 20000;
    b.put("/fw.rps", random_bytes(size, 4));
    RunOutcome out = b.run("/ext/fw.rps", true, 30, {0});
    ASSERT_EQ(out.results, std::vector<bool>{true}) << b.log();

    std::vector<unsigned> upload;
    std::vector<Progress> install;
    for (const Progress& p : out.progress) {
        if (p.phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
            EXPECT_TRUE(install.empty()) << "upload report after the install began";
            upload.push_back(p.percent);
        } else {
            install.push_back(p);
        }
    }
    // One report per file read of 4507 bytes: position * 100 / (size + 1), never 100.
    std::vector<unsigned> expected;
    for (size_t at = 4507; at < size + 4507; at += 4507)
        expected.push_back((unsigned)(std::min(at, size) * 100 / (size + 1)));
    EXPECT_EQ(upload, expected);

    ASSERT_GE(install.size(), 10u);
    EXPECT_EQ(install.front().percent, 0); // the upload is complete
    // Then nothing for the 3 s of silence, then the elapsed share of 30 s every 100 ms until the
    // result, 5 s after the upload: about 2 s of 30 s.
    EXPECT_GE(install[1].ms, install[0].ms + 3000);
    for (size_t i = 2; i < install.size(); i++) {
        EXPECT_GE(install[i].percent, install[i - 1].percent);
        EXPECT_NEAR((double)(install[i].ms - install[i - 1].ms), 100.0, 1.0);
    }
    EXPECT_GE(install.back().percent, 5);
    EXPECT_LE(install.back().percent, 7);
}

TEST(SlUpdater, PromptsSplitAcrossArrivalsAreStillAnswered) {
    UpdaterBoard b;
    // A pause of 0.2 s falls inside what the chip sends, so the dialogue must keep a partial
    // prompt until the rest arrives.
    b.chip().faults().split_pause_us = 200'000;
    std::vector<uint8_t> image = random_bytes(kImageSize, 6);
    b.put("/fw.rps", image);
    RunOutcome out = b.run("/ext/fw.rps", true, 30, {0});
    expect_clean_end(b, out, 1);
    EXPECT_EQ(out.results, std::vector<bool>{true}) << b.log();
    EXPECT_EQ(*b.chip().image(sim::Siwx917Image::Nwp, 0), image);
}

TEST(SlUpdater, MissingFileFailsWithoutTouchingTheChip) {
    UpdaterBoard b;
    // expect_clean_end does not fit here: it wants one bootloader start per attempt, and this
    // attempt must end before the chip is reset.
    RunOutcome out = b.run("/ext/none.rps", true, 30, {0});
    EXPECT_EQ(out.results, std::vector<bool>{false});
    EXPECT_TRUE(logged(b.log(), "Failed to open firmware file"));
    EXPECT_EQ(b.chip().bootloader_starts(), 0u);
    EXPECT_EQ(out.heap_before, out.heap_after);
}

// A bootloader that answers wrongly: the run ends false with the line that names it.
struct BadBootloader {
    const char* what;
    std::function<void(sim::Siwx917Faults&)> fault;
    std::vector<const char*> lines;
};

class BadInput : public testing::TestWithParam<BadBootloader> {};

TEST_P(BadInput, EndsTheRunFalseAndClean) {
    const BadBootloader& c = GetParam();
    UpdaterBoard b;
    c.fault(b.chip().faults());
    b.put("/fw.rps", random_bytes(kImageSize, 8));
    RunOutcome out = b.run("/ext/fw.rps", true, 30, {0});
    expect_clean_end(b, out, 1);
    EXPECT_EQ(out.results, std::vector<bool>{false}) << b.log();
    for (const char* line : c.lines)
        EXPECT_TRUE(logged(b.log(), line)) << c.what << ": " << line << "\n" << b.log();
}

std::string garbage() {
    std::vector<uint8_t> bytes = random_bytes(300, 11);
    // Built from iterators because random bytes may include zero, where a C string would end.
    return std::string(bytes.begin(), bytes.end());
}

INSTANTIATE_TEST_SUITE_P(
    SlUpdater,
    BadInput,
    testing::Values(
        BadBootloader{
            "garbage for a banner",
            [](sim::Siwx917Faults& f) { f.replace[Siwx917Prompt::Banner] = garbage(); },
            {"Watchdog expired", "Stopping event loop, state: 0"}},
        BadBootloader{
            "speed list without the 115200 line",
            [](sim::Siwx917Faults& f) {
                // Without the line it looks for, the dialogue has nothing to answer and stays in
                // state 2 until the watchdog ends it.
                f.replace[Siwx917Prompt::SpeedList] = "\r\n0 9600\r\n1 38400\r\n";
            },
            {"Watchdog expired", "Stopping event loop, state: 2"}},
        BadBootloader{
            "NAK",
            [](sim::Siwx917Faults& f) {
                f.reply_packet = 2;
                f.reply_type = 'N';
            },
            {"NAK received", "Kermit error", "Stopping event loop, state: 8"}},
        BadBootloader{
            "NAK storm",
            [](sim::Siwx917Faults& f) {
                f.reply_packet = 2;
                f.reply_type = 'N';
                // Sixty NAKs arrive instead of one. The clean end must hold all the same: heap
                // level, UART free and chip back in its firmware.
                f.reply_copies = 60;
            },
            {"NAK received", "Kermit error"}},
        BadBootloader{
            "bad block check",
            [](sim::Siwx917Faults& f) {
                f.reply_packet = 1;
                f.reply_bad_check = true;
            },
            {"Invalid block check", "Kermit error"}},
        BadBootloader{
            "unexpected type",
            [](sim::Siwx917Faults& f) {
                f.reply_packet = 3;
                // The log gives the type as a character and in hex: 'E' is 45h in ASCII.
                f.reply_type = 'E';
            },
            {"Unsupported packet type: 'E' (45h)", "Kermit error"}},
        BadBootloader{// The answer stays one byte short: the sender waits for the rest.
                      "lost byte",
                      [](sim::Siwx917Faults& f) {
                          f.reply_packet = 0;
                          f.reply_lose_byte = true;
                      },
                      {"Watchdog expired", "Stopping event loop, state: 8"}},
        BadBootloader{
            "bytes after the end of a packet",
            [](sim::Siwx917Faults& f) {
                f.reply_packet = 2;
                f.reply_trailer = "junk";
            },
            {"Invalid end of packet", "Kermit error"}},
        BadBootloader{
            // The dialogue waits 10 ms before it answers the menu: 920 bytes at 921600 baud.
            "a flood while the dialogue waits",
            [](sim::Siwx917Faults& f) {
                // The prompt comes first and is still recognised, so the run has moved on from
                // state 5 to 6 when the 2000 extra bytes overflow the buffer.
                f.replace[Siwx917Prompt::MenuAgain] = "Enter Next Command" + std::string(2000, 'x');
            },
            {"Receive buffer overflow", "Stopping event loop, state: 6"}},
        BadBootloader{
            "install failed",
            [](sim::Siwx917Faults& f) { f.install_fails = true; },
            {"Install failed", "Stopping event loop, state: 11"}}));

TEST(SlUpdater, RatioAboveFiveRunsAtTheSlowestSpeed) {
    UpdaterBoard b;
    // A smaller image keeps the slow upload short: 9600 baud carries about 960 bytes a second, so
    // 2000 bytes need over 2 s and 10000 would need over 10.
    std::vector<uint8_t> image = random_bytes(2000, 12);
    b.put("/fw.rps", image);
    // Ratio 0 asks for speed 4, the fastest. A ratio of 6 must stop at speed 0 instead of running
    // past the end of the list.
    RunOutcome out = b.run("/ext/fw.rps", true, 30, {6});
    expect_clean_end(b, out, 1);
    EXPECT_EQ(out.results, std::vector<bool>{true}) << b.log();
    EXPECT_TRUE(logged(b.log(), "UART Baud Rate speed request sent: 0"));
    EXPECT_TRUE(logged(b.log(), "BL baud rate set to 9600"));
}

} // namespace
