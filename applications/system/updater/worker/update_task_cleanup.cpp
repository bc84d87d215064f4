// Before new resources are unpacked, the files and then the folders that the old resource
// manifest lists are removed, so that files dropped from the resource set do not linger while
// files of the user's own elsewhere on the card stay.
#include "update_task_i.h"

#include <kova/core/log.h>
#include <toolbox/path/path.h>
#include <toolbox/path/path_same.h>
#include <toolbox/tar/tar_entry_name.h>
#include <toolbox/update_lib/resource/resource_manifest.h>

#define UPDATE_TASK_RESOURCES_ROOT "/ext"
#define UPDATE_TASK_RESOURCE_MANIFEST UPDATE_TASK_RESOURCES_ROOT "/Manifest"

// Whether removing path would take away what this update runs on: the pointer file, the
// package's manifest or a file it names, or a folder holding one of them. Without them the
// update could not run again after a power cut. Names are compared as the card resolves them
// ("STAGE.BIN." is stage.bin).
static bool update_task_is_package_path(UpdateTask* task, const char* path, bool is_directory) {
    const char* kept[2 + UpdateManifestPathDfu + 1];
    size_t count = 0;
    kept[count++] = UPDATE_CONFIG_POINTER_FILE_PATH;
    kept[count++] = kova_string_get_cstr(task->manifest_path);
    for (int which = UpdateManifestPathStage; which <= UpdateManifestPathDfu; which++)
        kept[count++] = update_task_manifest_path(task, (UpdateManifestPath)which);
    for (size_t i = 0; i < count; i++) {
        if (kept[i][0] == '\0')
            continue;
        if (is_directory ? path_is_within(kept[i], path) : path_same_entry(kept[i], path))
            return true;
    }
    return false;
}

// The path of a manifest entry below /ext, in `path`. False for a name that would reach /ext
// itself or leave it (empty, only "/" and ".", or a ".." component): a damaged or hostile
// manifest must not make the clean-up remove anything outside the resource set, nor the update
// package it is part of.
static bool update_task_resource_path(
    UpdateTask* task, const ResourceManifestEntry* entry, KovaString* scratch, KovaString* path) {
    const char* name = kova_string_get_cstr(entry->name);
    bool ok = tar_entry_name_relative(name, scratch) && !kova_string_empty(scratch);
    if (ok) {
        path_concat(UPDATE_TASK_RESOURCES_ROOT, kova_string_get_cstr(scratch), path);
        ok = !update_task_is_package_path(
            task, kova_string_get_cstr(path), entry->type == ResourceManifestEntryTypeDirectory);
    }
    if (!ok)
        KOVA_LOG_W(UPDATE_TASK_TAG, "Refusing manifest entry '%s'", name);
    return ok;
}

// A file already gone or a folder that still holds files of the user's is logged and passed
// over; false only when the card itself fails, which would fail everything after it too.
static bool update_task_remove(UpdateTask* task, const KovaString* path) {
    FS_Error error = storage_common_remove(task->storage, kova_string_get_cstr(path));
    if (error != FSE_OK && error != FSE_EXIST) {
        KOVA_LOG_E(
            UPDATE_TASK_TAG,
            "%s remove failed, cause %s",
            kova_string_get_cstr(path),
            storage_error_get_desc(error));
    }
    return error != FSE_NOT_READY && error != FSE_INTERNAL;
}

// The progress below never reaches 100: both counts start at 1.
static void
update_task_count_entries(ResourceManifestReader* reader, uint32_t* files, uint32_t* folders) {
    *files = 1;
    *folders = 1;
    ResourceManifestEntry* entry;
    while ((entry = resource_manifest_reader_next(reader)) != NULL) {
        if (entry->type == ResourceManifestEntryTypeFile)
            (*files)++;
        else if (entry->type == ResourceManifestEntryTypeDirectory)
            (*folders)++;
    }
}

bool update_task_cleanup_resources(UpdateTask* task) {
    ResourceManifestReader* reader = resource_manifest_reader_alloc(task->storage);
    KOVA_LOG_D(UPDATE_TASK_TAG, "Cleaning up old manifest");
    if (!resource_manifest_reader_open(reader, UPDATE_TASK_RESOURCE_MANIFEST)) {
        KOVA_LOG_W(UPDATE_TASK_TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return true;
    }

    uint32_t files, folders;
    update_task_count_entries(reader, &files, &folders);
    resource_manifest_rewind(reader);

    KovaString* path = kova_string_alloc();
    KovaString* scratch = kova_string_alloc();
    update_task_set_progress(task, UpdateTaskStageResourcesFileCleanup, 0);
    uint32_t done = 0;
    bool card_ok = true;
    ResourceManifestEntry* entry;
    while (card_ok && (entry = resource_manifest_reader_next(reader)) != NULL) {
        if (entry->type != ResourceManifestEntryTypeFile)
            continue;
        update_task_set_progress(task, UpdateTaskStageProgress, (uint8_t)(done * 100u / files));
        if (update_task_resource_path(task, entry, scratch, path)) {
            KOVA_LOG_D(UPDATE_TASK_TAG, "Removing %s", kova_string_get_cstr(path));
            card_ok = update_task_remove(task, path);
        }
        done++;
    }

    // Backwards, so that inner folders go before the folders holding them.
    if (card_ok)
        update_task_set_progress(task, UpdateTaskStageResourcesDirCleanup, 0);
    done = 0;
    while (card_ok && (entry = resource_manifest_reader_previous(reader)) != NULL) {
        if (entry->type != ResourceManifestEntryTypeDirectory)
            continue;
        update_task_set_progress(task, UpdateTaskStageProgress, (uint8_t)(done * 100u / folders));
        if (update_task_resource_path(task, entry, scratch, path)) {
            KOVA_LOG_D(UPDATE_TASK_TAG, "Removing folder %s", kova_string_get_cstr(path));
            card_ok = update_task_remove(task, path);
        }
        done++;
    }

    kova_string_free(scratch);
    kova_string_free(path);
    resource_manifest_reader_free(reader);
    return card_ok;
}
