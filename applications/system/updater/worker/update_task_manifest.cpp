// The first stage: the board check, the pointer file, the manifest and the files it names. Each
// step reports its percentage first, so that a failure is described by the error row of the
// step it stopped at.
#include "update_task_i.h"

#include <hal/version/kova_hal_version.h>
#include <kova/core/check.h>

uint8_t update_task_get_task_groups(UpdateTask* task) {
    kova_assert(task);
    uint8_t groups = UpdateTaskStageGroupPrepare;
    if (update_task_manifest_path(task, UpdateManifestPathDfu)[0])
        groups |= UpdateTaskStageGroupFirmware;
    if (update_task_manifest_path(task, UpdateManifestPath917)[0])
        groups |= UpdateTaskStageGroup917;
    if (update_task_manifest_path(task, UpdateManifestPath917Radio)[0])
        groups |= UpdateTaskStageGroup917Radio;
    if (update_task_manifest_path(task, UpdateManifestPathResources)[0])
        groups |= UpdateTaskStageGroupResources;
    return groups;
}

// The percentage whose error row names a failed manifest load: the pointer, the manifest file
// itself, its format version or its hardware target.
static uint8_t update_task_load_failure_percent(UpdateConfigValidation result) {
    switch (result) {
    case UpdateConfigValidationManifestPathInvalid:
        return 20;
    case UpdateConfigValidationOutdatedManifestVersion:
        return 40;
    case UpdateConfigValidationTargetMismatch:
        return 50;
    default:
        return 30;
    }
}

static bool
update_task_has_file(UpdateTask* task, UpdateTaskStageGroup group, UpdateManifestPath which) {
    return !(task->state.groups & group) ||
           update_task_check_file_exists(task, update_task_manifest_path(task, which));
}

bool update_task_parse_manifest(UpdateTask* task) {
    kova_assert(task);
    UpdateTaskState* state = &task->state;
    state->stage_progress = 0;
    state->overall_progress = 0;
    state->total_progress_points = 0;
    state->completed_stages_points = 0;
    state->groups = 0;
    update_task_set_progress(task, UpdateTaskStageReadManifest, 0);

    update_task_set_progress(task, UpdateTaskStageProgress, 13);
    if (!kova_hal_version_do_i_belong_here())
        return false;

    KovaString* manifest_path = task->manifest_path;
    bool ok = update_config_read_pointer_file(task->storage, manifest_path);
    if (ok) {
        update_task_set_progress(task, UpdateTaskStageProgress, 20);
        UpdateConfigValidation result =
            update_config_load(task->config, kova_string_get_cstr(manifest_path));
        if (result != UpdateConfigValidationOK) {
            update_task_set_progress(
                task, UpdateTaskStageProgress, update_task_load_failure_percent(result));
            ok = false;
        }
    }
    if (!ok)
        return false;

    update_task_set_progress(task, UpdateTaskStageProgress, 50);
    state->groups = update_task_get_task_groups(task);
    state->total_progress_points = update_task_total_points(task);

    update_task_set_progress(task, UpdateTaskStageProgress, 60);
    if (!update_task_has_file(task, UpdateTaskStageGroupFirmware, UpdateManifestPathDfu))
        return false;
    update_task_set_progress(task, UpdateTaskStageProgress, 70);
    if (!update_task_has_file(task, UpdateTaskStageGroup917, UpdateManifestPath917))
        return false;
    update_task_set_progress(task, UpdateTaskStageProgress, 80);
    if (!update_task_has_file(task, UpdateTaskStageGroup917Radio, UpdateManifestPath917Radio))
        return false;
    update_task_set_progress(task, UpdateTaskStageProgress, 80);
    if (!update_task_has_file(task, UpdateTaskStageGroupResources, UpdateManifestPathResources))
        return false;

    update_task_set_progress(task, UpdateTaskStageProgress, 100);
    return true;
}
