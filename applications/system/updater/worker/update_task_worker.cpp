// The worker thread's body: the stage groups in their fixed order, the first failure ending
// the update in the Error stage.
#include "update_task_i.h"

#include <hal/power/kova_hal_power.h>
#include <kova/core/check.h>

void update_task_file_progress(uint8_t percent, void* context) {
    UpdateTask* task = static_cast<UpdateTask*>(context);
    // The walks report after every 512 bytes, mostly the percentage they reported last; the
    // service redraws both panels for each report, milliseconds that show nothing new.
    if (percent != task->state.stage_progress)
        update_task_set_progress(task, UpdateTaskStageProgress, percent);
}

static bool update_task_run_groups(UpdateTask* task) {
    update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
    if (!update_task_parse_manifest(task))
        return false;
    const uint8_t groups = task->state.groups;
    if ((groups & UpdateTaskStageGroupFirmware) && !update_task_write_dfu(task))
        return false;
    // The application image runs on the network processor's image: that one goes first.
    if ((groups & UpdateTaskStageGroup917Radio) && !update_task_write_917(task, true))
        return false;
    if ((groups & UpdateTaskStageGroup917) && !update_task_write_917(task, false))
        return false;
    if ((groups & UpdateTaskStageGroupResources) && !update_task_handle_resources(task))
        return false;
    update_task_set_progress(task, UpdateTaskStageCompleted, 100);
    return true;
}

int32_t update_task_worker_general(void* context) {
    UpdateTask* task = static_cast<UpdateTask*>(context);
    kova_assert(task);
    bool success = update_task_run_groups(task);
    update_task_close_file(task);
    // Whatever happened, the coprocessor must leave its bootloader and run its firmware.
    kova_hal_power_reset_917(false);
    if (success)
        return 0;
    update_task_set_progress(task, UpdateTaskStageError, 0);
    return -1;
}
