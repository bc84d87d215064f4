// The updater service thread: the update task started, its progress followed.
#include "updater.h"

#include <kova/core/event_loop.h>
#include <kova/core/kova_string.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <services/storage/storage.h>
#include <stdlib.h>
#include <system/updater/worker/update_task.h>

#define TAG "UpdaterSrv"

struct Updater {
    Storage* storage; // kept open for the service's life
    KovaEventLoop* event_loop;
    UpdateTask* update_task;
    KovaString* startup_arg;
};

// Runs on the worker thread and touches nothing of the service's but the log; the screens take
// their texts from here under the GUI lock.
void updater_task_on_progress(const char* status, uint8_t percent, bool failed, void* context) {
    (void)context;
    // A failure's text holds a line feed before "#[stage-percent]": one log line is kept whole.
    KovaString* line = kova_string_alloc_set_str(status ? status : "");
    size_t at;
    while ((at = kova_string_search_char(line, '\n', 0)) != KovaStringFailure)
        kova_string_replace_at(line, at, 1, " ");
    if (failed)
        KOVA_LOG_E(TAG, "Error: %s, failed at %d%%", kova_string_get_cstr(line), percent);
    else
        KOVA_LOG_I(TAG, "%s, update progress: %d%%", kova_string_get_cstr(line), percent);
    kova_string_free(line);
}

Updater* updater_alloc(void* arg) {
    Updater* updater = static_cast<Updater*>(malloc(sizeof(Updater)));
    updater->storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    updater->startup_arg = kova_string_alloc_set_str(arg ? static_cast<const char*>(arg) : "");
    updater->update_task = update_task_alloc();
    updater->event_loop = kova_event_loop_alloc();
    update_task_set_progress_cb(updater->update_task, updater_task_on_progress, updater);
    update_task_start(updater->update_task);
    return updater;
}

void updater_free(Updater* updater) {
    update_task_set_progress_cb(updater->update_task, NULL, NULL);
    update_task_free(updater->update_task);
    kova_event_loop_free(updater->event_loop);
    kova_string_free(updater->startup_arg);
    kova_record_close(RECORD_STORAGE);
    free(updater);
}

int32_t updater_srv(void* arg) {
    Updater* updater = updater_alloc(arg);
    kova_event_loop_run(updater->event_loop);
    updater_free(updater);
    return 0;
}
