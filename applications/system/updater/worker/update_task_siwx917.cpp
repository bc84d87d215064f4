// The SiWx917 groups: one image through the chip's serial bootloader, retried at falling line
// speeds.
#include "update_task_i.h"

#include <kova/core/log.h>
#include <system/updater/sl_updater.h>

#define UPDATE_TASK_SIWX917_ATTEMPTS 3
// The network processor's image is larger and takes longer to install.
#define UPDATE_TASK_SIWX917_RADIO_INSTALL_TIMEOUT_S 30
#define UPDATE_TASK_SIWX917_APP_INSTALL_TIMEOUT_S 15

static void update_task_sl_updater_progress_callback(
    SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    UpdateTask* task = static_cast<UpdateTask*>(context);
    if (phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        update_task_set_progress(task, UpdateTaskStageProgress, percent);
    } else if (phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) {
        if (task->state.stage == UpdateTaskStage917RadioWrite)
            update_task_set_progress(task, UpdateTaskStage917RadioInstall, 0);
        else if (task->state.stage == UpdateTaskStage917Write)
            update_task_set_progress(task, UpdateTaskStage917Install, 0);
        update_task_set_progress(task, UpdateTaskStageProgress, percent);
    }
}

bool update_task_write_917(UpdateTask* task, bool use_stack_image) {
    const char* name = use_stack_image ? "917 NWP" : "917 FW";
    const char* path = update_task_manifest_path(
        task, use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917);
    KOVA_LOG_I(UPDATE_TASK_TAG, "Starting %s update from: %s", name, path);
    update_task_set_progress(
        task, use_stack_image ? UpdateTaskStage917RadioWrite : UpdateTaskStage917Write, 0);

    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, update_task_sl_updater_progress_callback, task);
    const uint8_t timeout_s = use_stack_image ? UPDATE_TASK_SIWX917_RADIO_INSTALL_TIMEOUT_S
                                              : UPDATE_TASK_SIWX917_APP_INSTALL_TIMEOUT_S;
    bool success = false;
    for (int attempt = 0; attempt < UPDATE_TASK_SIWX917_ATTEMPTS && !success; attempt++) {
        KOVA_LOG_I(
            UPDATE_TASK_TAG,
            "Attempt %d/%d for %s update (baud_throttle_ratio: %d)",
            attempt + 1,
            UPDATE_TASK_SIWX917_ATTEMPTS,
            name,
            attempt);
        success = sl_updater_run(updater, path, use_stack_image, timeout_s, (uint8_t)attempt);
        if (success) {
            KOVA_LOG_I(UPDATE_TASK_TAG, "%s flashed", name);
        } else {
            KOVA_LOG_W(UPDATE_TASK_TAG, "%s update attempt %d failed", name, attempt + 1);
            if (attempt + 1 == UPDATE_TASK_SIWX917_ATTEMPTS)
                KOVA_LOG_E(UPDATE_TASK_TAG, "%s update failed after all retries", name);
        }
    }
    sl_updater_free(updater);

    if (success) {
        update_task_set_progress(
            task,
            use_stack_image ? UpdateTaskStage917RadioInstall : UpdateTaskStage917Install,
            100);
    }
    return success;
}
