// The front matrix during a whole update of the bundled package, all six services on the board:
// every whole frame the LED chain latches is one of the updater's progress screens, and the
// percentage it shows follows the reports in order, never going back.
#include <gtest/gtest.h>

#include <hal/kova_hal.h>
#include <kova/core/thread.h>
#include <system/updater/updater.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "firmware_harness.h"
#include "storage_fixture.h"
#include "update_board.h"
#include "update_package.h"

namespace worker_test {
namespace {

constexpr int kW = 72, kH = 16;

using Image = std::vector<uint8_t>; // the chain model's picture: blue, green, red a pixel

// Columns of the bar in row 10, which the percentage text (rows 0 to 6) never reaches: lit pixels
// whose green beats their red (the text is grey, the bar green).
int bar_width(const Image& image) {
    int width = 0;
    for (int x = 0; x < kW; x++) {
        const uint8_t* p = &image[(10 * kW + x) * 3];
        if (p[1] > p[2])
            width = x;
    }
    return width;
}

// The front screen for every overall percentage, as the chain holds it after a whole frame, as the
// updater's own screens draw it on a board where no update runs (the worker has ended, the screens
// are called directly).
std::map<Image, int> progress_screens() {
    std::map<Image, int> screens;
    storage_test::CardImage card(512 * storage_test::kMiB);
    storage_test::layout_partitions(card);
    test::Board board;
    card.insert(board);
    board.attach_power({});
    sim::DisplayBoard displays = sim::attach_display_board(board.machine());
    sim::RunResult result = board.run([&] {
        kova_hal_init_early();
        storage_test::start_storage();
        test::start_services({"storage", "updater"});
        Updater* updater = updater_alloc(nullptr);
        kova_delay_ms(500);
        for (int percent = 0; percent <= 100; percent++) {
            updater_task_on_progress("Writing flash", (uint8_t)percent, false, updater);
            kova_delay_ms(40);
            screens.emplace(displays.front.chain->frames().back(), percent);
        }
    });
    EXPECT_EQ(result, sim::RunResult::Condition) << board.log();
    return screens;
}

// The overall percentages the updater service logged, in order.
std::vector<int> reported(const std::string& log) {
    std::vector<int> percents;
    std::istringstream lines(storage_test::log_messages(log, "UpdaterSrv"));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.rfind("update progress: ");
        int percent;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "update progress: %d%%", &percent) == 1)
            percents.push_back(percent);
    }
    return percents;
}

// Runs of one value kept once.
std::vector<int> changes(const std::vector<int>& values) {
    std::vector<int> out;
    for (int v : values)
        if (out.empty() || out.back() != v)
            out.push_back(v);
    return out;
}

bool is_subsequence(const std::vector<int>& part, const std::vector<int>& whole) {
    size_t i = 0;
    for (size_t k = 0; k < whole.size() && i < part.size(); k++)
        i += whole[k] == part[i];
    return i == part.size();
}

// 1 %, then 0 %, then strictly upwards to 99 % (why, at the call).
void expect_one_zero_then_rising_to_99(const std::vector<int>& values, const char* what) {
    ASSERT_GE(values.size(), 3u) << what;
    EXPECT_EQ(values[0], 1) << what;
    EXPECT_EQ(values[1], 0) << what;
    EXPECT_EQ(values.back(), 99) << what;
    for (size_t i = 2; i < values.size(); i++)
        EXPECT_GT(values[i], values[i - 1]) << what << " " << i << " goes back";
}

class UpdateFrontProgress : public PackageTest {};

TEST_F(UpdateFrontProgress, TheBundledPackageShowsItsPercentageInOrderToTheEnd) {
    const std::map<Image, int> screens = progress_screens();
    // Each percentage draws its own picture, with the bar as wide as it says.
    ASSERT_EQ(screens.size(), 101u);
    for (const auto& [image, percent] : screens)
        EXPECT_EQ(bar_width(image), percent * 70 / 100) << percent << " %";

    fs::path card = new_card();
    install(card, VORNISH_DEFAULT_PACKAGE);
    UpdateSetup setup;
    setup.service = true;
    Image last(kW * kH * 3, 0); // dark
    std::vector<int> shown;
    std::vector<uint64_t> unknown_at; // pictures that are no progress screen, by virtual time
    size_t frames_seen = 0;
    setup.watch_displays = [&](const sim::DisplayBoard& displays, uint64_t ms) {
        const std::vector<Image>& frames = displays.front.chain->frames();
        for (; frames_seen < frames.size(); frames_seen++) {
            const Image& image = frames[frames_seen];
            if (image == last)
                continue;
            last = image;
            auto found = screens.find(image);
            if (found == screens.end())
                unknown_at.push_back(ms);
            else
                shown.push_back(found->second);
        }
    };
    UpdateOutcome outcome = run_update(card.string(), setup);
    ASSERT_TRUE(outcome.reset_requested) << outcome.log;
    EXPECT_TRUE(unknown_at.empty())
        << "the matrix showed " << unknown_at.size()
        << " pictures that are no progress screen, the first at " << unknown_at.front() << " ms";

    // Until the manifest is read the task has no stage weights yet and reports 1 %; the first
    // report with weights is the manifest stage's own, which counts for nothing: 0 %. The archive
    // stage's last position never reaches the archive's size, and the Completed stage keeps the
    // overall value: the update ends on 99 %.
    std::vector<int> reports = changes(reported(outcome.log));
    ASSERT_NO_FATAL_FAILURE(expect_one_zero_then_rising_to_99(reports, "report"));

    // The matrix shows those values in their order (it may miss short ones, never show one
    // late), up to the last report's 99 %. The 1 % before the manifest is read lasts a few
    // milliseconds and may come and go between two frames; the 0 % of the manifest stage shows.
    std::vector<int> seen = changes(shown);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[seen[0] == 1 ? 1 : 0], 0);
    EXPECT_TRUE(is_subsequence(seen, reports));
    EXPECT_EQ(shown.back(), 99) << "the last picture the matrix shows";
}

} // namespace
} // namespace worker_test
