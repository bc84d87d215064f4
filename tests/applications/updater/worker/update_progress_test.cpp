// The update task's progress arithmetic and status texts, on a board with the task made but its
// worker never started: the reports a test makes are the only ones.
#include <gtest/gtest.h>

#include <system/updater/worker/update_task.h>

#include "card_image.h"
#include "firmware_harness.h"
#include "storage_fixture.h"

namespace {

// Calls the task's progress function directly and compares what its callback receives (text,
// overall percentage, failed flag) with worked-out values. with_task starts storage on a simulated
// board, makes a task, sets its groups and points, registers record and runs the test's body
// before freeing the task. record appends to the list that calls points to, and the tests read
// that list after the board run has ended. The error table is checked by lookups alone, without
// reports.
struct Call {
    std::string status;
    int percent;
    bool failed;
    bool operator==(const Call&) const = default;
};

// record is registered with a null context and finds its list here. There is one pointer for all
// tests, so with_task must not be nested.
std::vector<Call>* calls = nullptr;

// The text is copied into a std::string, so it can still be compared once the task is freed.
void record(const char* status, uint8_t percent, bool failed, void*) {
    calls->push_back({status, percent, failed});
}

// Runs body with a fresh task whose groups (and points) are as given; 0 groups: no points yet.
void with_task(
    uint8_t groups,
    uint32_t total_points,
    const std::function<void(UpdateTask*)>& body,
    std::vector<Call>* out) {
    test::Board board;
    storage_test::leave_slot_empty(board);
    calls = out;
    // A failed ASSERT here leaves only this helper, not the test that called it; tests that index
    // their results therefore check the size first.
    ASSERT_EQ(
        board.run([&] {
            storage_test::start_storage();
            UpdateTask* task = update_task_alloc();
            // The state is handed out as const; the cast lets a test set the groups and points
            // itself, since no worker runs to do it. Both must be in place before the body's first
            // report.
            auto* state = const_cast<UpdateTaskState*>(update_task_get_state(task));
            state->groups = groups;
            state->total_progress_points = total_points;
            update_task_set_progress_cb(task, record, nullptr);
            body(task);
            update_task_free(task);
        }),
        sim::RunResult::Condition)
        << board.log();
    calls = nullptr;
}

constexpr uint8_t kFirmwareAndResources =
    UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware | UpdateTaskStageGroupResources;

TEST(UpdateProgress, OverallPercentageFromTheStageWeights) {
    // 15 + 5 + 4 + 3 + 4 + 18 points.
    struct Case {
        UpdateTaskStage stage;
        uint8_t percent;
        int overall;
    };
    // Points of finished stages count in full, the current one in part, and each division rounds
    // down. Clean-up at 0: (15 + 5 + 4) * 100 / 49 = 48; the SiWx917 stages before it add nothing,
    // as their group is not set. Unpack at 50: (24 + 3 + 4 + 9) * 100 / 49 = 81.
    const std::vector<Case> cases = {
        {UpdateTaskStageValidateDFUImage, 0, 0},
        {UpdateTaskStageFlashWrite, 50, 34}, // (15 + 50 * 5 / 100) * 100 / 49
        {UpdateTaskStageProgress, 100, 40},  // same stage: (15 + 5) * 100 / 49
        {UpdateTaskStageResourcesFileCleanup, 0, 48},
        {UpdateTaskStageResourcesFileUnpack, 50, 81},
        {UpdateTaskStageProgress, 250, 100},  // more than 100 % of a stage is capped overall
        {UpdateTaskStageCompleted, 100, 100}, // keeps the last value
    };
    std::vector<Call> got;
    with_task(
        kFirmwareAndResources,
        49,
        [&](UpdateTask* task) {
            for (const Case& c : cases)
                update_task_set_progress(task, c.stage, c.percent);
        },
        &got);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(got[i].percent, cases[i].overall) << "case " << i;
    EXPECT_EQ(got[1].status, "Writing flash");
    EXPECT_EQ(got[2].status, "Writing flash");
    EXPECT_EQ(got.back().status, "Restarting...");
}

// With 0 total points there is nothing to divide by, so neither the stage nor its percentage may
// move the result from 1.
TEST(UpdateProgress, BeforeTheManifestEveryReportIsOnePercent) {
    std::vector<Call> got;
    with_task(
        0,
        0,
        [](UpdateTask* task) {
            update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
            update_task_set_progress(task, UpdateTaskStageProgress, 60);
            update_task_set_progress(task, UpdateTaskStageFlashWrite, 90);
        },
        &got);
    EXPECT_EQ(
        got,
        (std::vector<Call>{
            {"Loading update manifest", 1, false},
            {"Loading update manifest", 1, false},
            {"Writing flash", 1, false}}));
}

TEST(UpdateProgress, FirstErrorIsShownWithItsStageAndPercentage) {
    std::vector<Call> got;
    with_task(
        kFirmwareAndResources,
        49,
        [](UpdateTask* task) {
            update_task_set_progress(task, UpdateTaskStageFlashValidate, 0);
            update_task_set_progress(task, UpdateTaskStageProgress, 37);
            // The 0 passed with the error is not shown: the text takes stage 4 and 37 from the
            // reports before it, and the overall value stays at (15 + 5 + 1) * 100 / 49 = 42.
            update_task_set_progress(task, UpdateTaskStageError, 0);
            update_task_set_progress(task, UpdateTaskStageError, 0); // ignored: no call
        },
        &got);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], (Call{"Flash compare error\n#[4-37]", got[1].percent, true}));
}

TEST(UpdateProgress, ErrorMessageTable) {
    struct Case {
        UpdateTaskStage stage;
        uint8_t percent;
        const char* message;
    };
    // Values on both sides of a limit pin down where a row ends: 13 still gives the first manifest
    // text, 14 the next, and 81 is past the last row. Rows have a lower limit too, as radio write
    // at 10 finds none but 11 does.
    const std::vector<Case> cases = {
        {UpdateTaskStageReadManifest, 0, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 13, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 14, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 30, "Manifest load error"},
        {UpdateTaskStageReadManifest, 31, "Wrong package version"},
        {UpdateTaskStageReadManifest, 50, "HW Target mismatch"},
        {UpdateTaskStageReadManifest, 60, "No DFU file"},
        {UpdateTaskStageReadManifest, 80, "No Radio file"},
        {UpdateTaskStageReadManifest, 81, "Unknown error"},
        {UpdateTaskStageValidateDFUImage, 1, "Failed to open DFU file"}, // first row wins
        {UpdateTaskStageValidateDFUImage, 2, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 98, "DFU file CRC mismatch"},
        {UpdateTaskStageFlashWrite, 100, "Flash write error"},
        {UpdateTaskStage917RadioWrite, 10, "Unknown error"},
        {UpdateTaskStage917RadioWrite, 11, "Stack install: wait failed"},
        {UpdateTaskStage917RadioInstall, 10, "Failed to start C2"},
        {UpdateTaskStage917RadioInstall, 11, "Unknown error"},
        {UpdateTaskStage917Write, 0, "917 FW write: error"},
        {UpdateTaskStage917Install, 10, "917 FW write: error"},
        {UpdateTaskStageResourcesDirCleanup, 50, "SD I/O error"},
        {UpdateTaskStageCompleted, 0, "Unknown error"},
    };
    std::vector<Call> unused;
    std::vector<std::string> got;
    with_task(
        0,
        0,
        [&](UpdateTask*) {
            for (const Case& c : cases)
                got.push_back(update_task_get_error_message(c.stage, c.percent));
        },
        &unused);
    ASSERT_EQ(got.size(), cases.size());
    // The casts make a failure print numbers; a uint8_t would be streamed as a character.
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(got[i], cases[i].message)
            << "stage " << (int)cases[i].stage << " at " << (int)cases[i].percent;
}

} // namespace
