// The resources group: the new archive opened first (so that the old resources stay when it
// cannot be), the old resources removed, then the archive unpacked into /ext.
#include "update_task_i.h"

#include <toolbox/tar/tar_archive.h>

#define UPDATE_TASK_RESOURCES_DESTINATION "/ext"

static bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    UpdateTask* task = static_cast<UpdateTask*>(context);
    uint64_t position = 0, size = 0;
    if (tar_archive_get_read_progress(task->archive, &position, &size)) {
        update_task_set_progress(
            task, UpdateTaskStageProgress, (uint8_t)(position * 100u / (size + 1u)));
    }
    return true;
}

bool update_task_handle_resources(UpdateTask* task) {
    TarArchive* archive = tar_archive_alloc(task->storage);
    if (!(task->state.groups & UpdateTaskStageGroupResources)) {
        tar_archive_free(archive);
        return true;
    }
    if (!tar_archive_open(
            archive,
            update_task_manifest_path(task, UpdateManifestPathResources),
            TarOpenModeRead)) {
        // Named by the stage that needs the archive; the old resources stay untouched.
        update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 0);
        tar_archive_free(archive);
        return false;
    }

    if (!update_task_cleanup_resources(task)) {
        tar_archive_free(archive);
        return false;
    }

    update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 0);
    task->archive = archive;
    tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, task);
    bool success = tar_archive_unpack_to(archive, UPDATE_TASK_RESOURCES_DESTINATION, NULL);
    task->archive = NULL;
    tar_archive_free(archive);
    return success;
}
