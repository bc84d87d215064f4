#pragma once
// The update task: one update package applied by the worker thread "UpdateWorker", stage by
// stage, with its progress (the stage, the share of the stage done, the share of the whole update
// and a status text) reported through one progress callback.
//
// Every call is for thread context only. The task is made, started and freed by the updater
// service's thread; everything the worker does, the progress callback included, runs on the
// worker thread. A NULL task stops the system with "kova_assert failed".

#include <stdbool.h>
#include <stdint.h>

#include <kova/core/kova_string.h>
#include <kova/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    UpdateTaskStageProgress = 0, // not a stage: same stage, new percentage
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageValidateDFUImage = 2,
    UpdateTaskStageFlashWrite = 3,
    UpdateTaskStageFlashValidate = 4,
    UpdateTaskStage917RadioWrite = 5,
    UpdateTaskStage917RadioInstall = 6,
    UpdateTaskStage917Write = 7,
    UpdateTaskStage917Install = 8,
    UpdateTaskStageResourcesFileCleanup = 9,
    UpdateTaskStageResourcesDirCleanup = 10,
    UpdateTaskStageResourcesFileUnpack = 11,
    UpdateTaskStageCompleted = 12,
    UpdateTaskStageError = 13,
    UpdateTaskStageMAX = 14,
} UpdateTaskStage;

// Bits: the stage groups a package holds.
typedef enum : uint8_t {
    UpdateTaskStageGroupMisc = 0, // never counts towards the overall percentage
    UpdateTaskStageGroupPrepare = 2,
    UpdateTaskStageGroupFirmware = 4,
    UpdateTaskStageGroup917Radio = 8,
    UpdateTaskStageGroup917 = 16,
    UpdateTaskStageGroupResources = 32,
} UpdateTaskStageGroup;

typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;         // percentage of the whole update
    uint8_t stage_progress;           // percentage within the stage
    KovaString* status;               // the stage's description, or the error message of a failure
    uint8_t groups;                   // UpdateTaskStageGroup bits present in the package
    uint32_t total_progress_points;   // weights of every counted stage
    uint32_t completed_stages_points; // weights of the counted stages before the current one
} UpdateTaskState;

typedef struct UpdateTask UpdateTask;

// (status text, overall percentage, failed, context); runs on the worker thread.
typedef void (*updateProgressCb)(const char* status, uint8_t progress, bool failed, void* context);

// Opens the record "storage" (waits until it exists) and creates the worker thread, not started.
UpdateTask* update_task_alloc(void);
// Waits until the worker is Stopped, then frees it and everything the task holds.
void update_task_free(UpdateTask* task);
// Starts the worker. While it runs: "kova_assert failed".
void update_task_start(UpdateTask* task);
bool update_task_is_running(UpdateTask* task);
const UpdateTaskState* update_task_get_state(UpdateTask* task);
// The callback may be NULL (no reports). Set it before the worker starts.
void update_task_set_progress_cb(UpdateTask* task, updateProgressCb cb, void* context);

// Worker thread. A new stage (and its percentage), or with UpdateTaskStageProgress a new
// percentage of the current stage; a stage above Completed is a failure, of which only the first
// is reported. Logs the stage change under "UpdWorker" and calls the progress callback.
void update_task_set_progress(UpdateTask* task, UpdateTaskStage stage, uint8_t percent);
// The message of a failure at `percent` of `stage`; "Unknown error" when no row matches.
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent);
// The description of a stage ("..." for Progress and anything out of range).
const char* update_task_get_stage_description(UpdateTaskStage stage);

// Worker thread. The board check, the pointer file, the manifest and the files it names; sets
// the groups and the progress points. False on the first failure, at the percentage that names it.
bool update_task_parse_manifest(UpdateTask* task);
// The group bits of the loaded manifest.
uint8_t update_task_get_task_groups(UpdateTask* task);

// Worker thread. Opens path for reading (existing files only) on the task's file handle, closing
// what it held; logs "Opening file: %s".
bool update_task_open_file(UpdateTask* task, const char* path);
void update_task_close_file(UpdateTask* task);
bool update_task_check_file_exists(UpdateTask* task, const char* path);

// The worker's body: the whole update; 0 on success, -1 on failure.
int32_t update_task_worker_general(void* context);
// Worker thread: the firmware group (DfuSe file into the internal flash, then compared).
bool update_task_write_dfu(UpdateTask* task);
// Worker thread: one SiWx917 image, the network processor's (use_stack_image) or the
// application's, with up to three attempts at falling line speeds.
bool update_task_write_917(UpdateTask* task, bool use_stack_image);
// Worker thread: the resources group (old resources removed, the archive unpacked into /ext).
bool update_task_handle_resources(UpdateTask* task);
// Worker thread: removes the files and then the folders that /ext/Manifest lists. Files
// already gone and folders that are not empty are logged and passed over; false only when the
// card fails (the stage it failed in is the one the error names).
bool update_task_cleanup_resources(UpdateTask* task);

#ifdef __cplusplus
}
#endif
