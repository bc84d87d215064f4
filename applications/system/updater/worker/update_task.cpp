// The update task's life: the record, the worker thread, the package file handle, and the reset
// once the worker has finished an update.
#include "update_task_i.h"

#include <hal/power/kova_hal_power.h>
#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <stdlib.h>

#define UPDATE_TASK_WORKER_STACK_SIZE 5120u
// Lets the last log lines leave the UART before the reset.
#define UPDATE_TASK_RESET_DELAY_MS 10u

// Delivered by the scrubber on "Init" once the worker's kernel task is gone.
static void update_task_worker_thread_cb(KovaThread* thread, KovaThreadState state, void* context) {
    (void)context;
    if (state == KovaThreadStateStopped && kova_thread_get_return_code(thread) == 0) {
        kova_delay_ms(UPDATE_TASK_RESET_DELAY_MS);
        kova_hal_power_reset();
    }
}

UpdateTask* update_task_alloc(void) {
    UpdateTask* task = static_cast<UpdateTask*>(malloc(sizeof(UpdateTask)));
    task->state.stage = UpdateTaskStageProgress;
    task->state.overall_progress = 0;
    task->state.stage_progress = 0;
    task->state.status = kova_string_alloc();
    task->state.groups = 0;
    task->state.total_progress_points = 0;
    task->state.completed_stages_points = 0;
    task->config = update_config_alloc();
    task->storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    task->file = storage_file_alloc(task->storage);
    task->archive = NULL;
    task->manifest_path = kova_string_alloc();
    task->status_change_cb = NULL;
    task->status_change_cb_state = NULL;

    task->thread = kova_thread_alloc_ex(
        "UpdateWorker", UPDATE_TASK_WORKER_STACK_SIZE, update_task_worker_general, task);
    kova_thread_set_state_callback(task->thread, update_task_worker_thread_cb, task);
    return task;
}

void update_task_free(UpdateTask* task) {
    kova_assert(task);
    kova_thread_join(task->thread);
    kova_thread_free(task->thread);
    update_task_close_file(task);
    storage_file_free(task->file);
    update_config_free(task->config);
    kova_string_free(task->manifest_path);
    kova_record_close(RECORD_STORAGE);
    kova_string_free(task->state.status);
    free(task);
}

void update_task_start(UpdateTask* task) {
    kova_assert(task);
    kova_assert(!update_task_is_running(task));
    kova_thread_start(task->thread);
}

bool update_task_is_running(UpdateTask* task) {
    kova_assert(task);
    return kova_thread_get_state(task->thread) == KovaThreadStateRunning;
}

const UpdateTaskState* update_task_get_state(UpdateTask* task) {
    kova_assert(task);
    return &task->state;
}

void update_task_set_progress_cb(UpdateTask* task, updateProgressCb cb, void* context) {
    kova_assert(task);
    task->status_change_cb = cb;
    task->status_change_cb_state = context;
}

bool update_task_open_file(UpdateTask* task, const char* path) {
    kova_assert(task);
    update_task_close_file(task);
    KOVA_LOG_I(UPDATE_WORKER_TAG, "Opening file: %s", path);
    bool opened = storage_file_open(task->file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (!opened)
        update_task_close_file(task); // a failed open still holds the handle
    return opened;
}

void update_task_close_file(UpdateTask* task) {
    kova_assert(task);
    if (storage_file_is_open(task->file))
        storage_file_close(task->file);
}

bool update_task_check_file_exists(UpdateTask* task, const char* path) {
    kova_assert(task);
    return storage_file_exists(task->storage, path);
}

const char* update_task_manifest_path(UpdateTask* task, UpdateManifestPath which) {
    return kova_string_get_cstr(
        updater_manifest_get_path(update_config_get_manifest(task->config), which));
}
