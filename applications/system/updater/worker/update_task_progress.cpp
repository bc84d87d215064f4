// Stages, their weights and descriptions, the failure messages, and the one function through
// which every stage change and percentage is reported.
#include "update_task_i.h"

#include <kova/core/check.h>
#include <kova/core/log.h>

typedef struct {
    uint8_t group; // UpdateTaskStageGroup
    uint8_t weight;
} UpdateTaskStageGroupMap;

// Weights follow the time each stage takes on the device.
// Indexed by stage.
static const UpdateTaskStageGroupMap update_task_stage_progress[] = {
    {UpdateTaskStageGroupMisc, 0},
    {UpdateTaskStageGroupPrepare, 0},
    {UpdateTaskStageGroupFirmware, 15},
    {UpdateTaskStageGroupFirmware, 5},
    {UpdateTaskStageGroupFirmware, 4},
    {UpdateTaskStageGroup917Radio, 202},
    {UpdateTaskStageGroup917Radio, 52},
    {UpdateTaskStageGroup917, 98},
    {UpdateTaskStageGroup917, 26},
    {UpdateTaskStageGroupResources, 3},
    {UpdateTaskStageGroupResources, 4},
    {UpdateTaskStageGroupResources, 18},
    {UpdateTaskStageGroupMisc, 1},
    {UpdateTaskStageGroupMisc, 1},
};

static const char* const update_task_stage_descr[] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

static_assert(
    sizeof(update_task_stage_progress) / sizeof(update_task_stage_progress[0]) ==
    UpdateTaskStageMAX);
static_assert(
    sizeof(update_task_stage_descr) / sizeof(update_task_stage_descr[0]) == UpdateTaskStageMAX);

typedef struct {
    uint8_t stage;
    uint8_t percent_min; // bounds inclusive
    uint8_t percent_max;
    const char* descr;
} UpdateTaskErrorDetail;

// Searched in order; the first row of the stage whose bounds hold the percentage wins.
static const UpdateTaskErrorDetail update_task_error_detail[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};

const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent) {
    for (const UpdateTaskErrorDetail& row : update_task_error_detail) {
        if (row.stage == stage && percent >= row.percent_min && percent <= row.percent_max)
            return row.descr;
    }
    return "Unknown error";
}

const char* update_task_get_stage_description(UpdateTaskStage stage) {
    return stage < UpdateTaskStageMAX ? update_task_stage_descr[stage] : "...";
}

static bool update_task_stage_counts(const UpdateTask* task, uint8_t stage) {
    const uint8_t group = update_task_stage_progress[stage].group;
    return group != UpdateTaskStageGroupMisc && (task->state.groups & group) == group;
}

static uint32_t update_task_points_before(const UpdateTask* task, uint8_t stage) {
    uint32_t points = 0;
    for (uint8_t i = 0; i < stage; i++) {
        if (update_task_stage_counts(task, i))
            points += update_task_stage_progress[i].weight;
    }
    return points;
}

uint32_t update_task_total_points(const UpdateTask* task) {
    return update_task_points_before(task, UpdateTaskStageMAX);
}

void update_task_set_progress(UpdateTask* task, UpdateTaskStage stage, uint8_t percent) {
    kova_assert(task);
    UpdateTaskState* state = &task->state;

    if (stage != UpdateTaskStageProgress) {
        KOVA_LOG_I(UPDATE_WORKER_TAG, "Stage %d, progress %d", stage, percent);
        if (stage > UpdateTaskStageCompleted) {
            if (state->stage > UpdateTaskStageCompleted)
                return; // the first failure is the one shown
            kova_string_printf(
                state->status,
                "%s\n#[%d-%d]",
                update_task_get_error_message(state->stage, state->stage_progress),
                state->stage,
                state->stage_progress);
        } else {
            kova_string_set_str(state->status, update_task_get_stage_description(stage));
        }
        state->stage = stage;
        if (stage >= UpdateTaskStageReadManifest && stage <= UpdateTaskStageResourcesFileUnpack)
            state->completed_stages_points = update_task_points_before(task, stage);
        if (stage <= UpdateTaskStageCompleted)
            state->stage_progress = percent;
    } else {
        state->stage_progress = percent;
    }

    if (state->total_progress_points == 0) {
        state->overall_progress = 1;
    } else if (stage <= UpdateTaskStageResourcesFileUnpack) {
        // An out-of-range stage is never stored; Progress speaks of the current one.
        const uint8_t current = state->stage < UpdateTaskStageMAX ? state->stage : 0;
        uint32_t points = state->completed_stages_points +
                          (uint32_t)percent * update_task_stage_progress[current].weight / 100u;
        uint32_t overall = points * 100u / state->total_progress_points;
        state->overall_progress = (uint8_t)(overall > 100u ? 100u : overall);
    }

    if (task->status_change_cb) {
        task->status_change_cb(
            kova_string_get_cstr(state->status),
            state->overall_progress,
            state->stage > UpdateTaskStageCompleted,
            task->status_change_cb_state);
    }
}
