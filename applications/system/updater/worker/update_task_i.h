#pragma once
// The update task's record, shared by the files of the worker.
#include "update_task.h"

#include <services/storage/storage.h>
#include <toolbox/update_lib/manifest/update_config.h>

typedef struct TarArchive TarArchive;

#define UPDATE_TASK_TAG "UpdateTask"
#define UPDATE_WORKER_TAG "UpdWorker"

struct UpdateTask {
    UpdateTaskState state;
    UpdateConfig* config;
    KovaThread* thread;
    Storage* storage;
    File* file;                // reused for each package file
    TarArchive* archive;       // the resource archive while it is being unpacked
    KovaString* manifest_path; // the package's manifest, as the pointer file names it
    updateProgressCb status_change_cb;
    void* status_change_cb_state;
};

// A path of the loaded manifest (empty when the package has none).
const char* update_task_manifest_path(UpdateTask* task, UpdateManifestPath which);
// The progress callback of the file walks: the percentage of the current stage.
void update_task_file_progress(uint8_t percent, void* context);
// The weights of every stage of the task's groups.
uint32_t update_task_total_points(const UpdateTask* task);
