#pragma once
// The updater service: creates the update task, follows its progress and then waits for the
// rest of the system's life (the device resets after a successful update; a failure stays shown).

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

// The body of the service thread "UpdaterSvc"; never returns in this system (its event loop is
// never stopped).
int32_t updater_srv(void* arg);

// Thread context. Opens "storage" and "gui" (each waits until it is published), builds the back
// display's two text lines and the front display's canvas under the GUI lock, creates the update
// task with its progress callback and starts the worker.
Updater* updater_alloc(void* arg);
// Thread context, the thread that allocated it. Waits for the worker to end.
void updater_free(Updater* updater);

// The update task's progress callback; runs on the worker thread and takes the GUI lock (the
// caller must not hold it). `percent` is the overall percentage.
void updater_task_on_progress(const char* status, uint8_t percent, bool failed, void* context);

#ifdef __cplusplus
}
#endif
