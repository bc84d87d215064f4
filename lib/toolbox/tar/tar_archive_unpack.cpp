// Unpacking: the walk over the entries, the entry filter, folders and file extraction.
#include "tar_archive_i.h"
#include "tar_entry_name.h"

#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>
#include <toolbox/path/path.h>

#include <stdlib.h>
#include <string.h>

#define TAR_ARCHIVE_FILE_OPEN_ATTEMPTS 10
#define TAR_ARCHIVE_FILE_OPEN_RETRY_MS 25
#define TAR_ARCHIVE_COPY_BUFFER_SIZE 16384

// What one extraction hands to every entry step.
typedef struct {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
} TarArchiveDirectoryOpParams;

// Result of an entry step: 0 goes on to the next entry, anything else ends the walk.
#define TAR_ARCHIVE_STEP_NEXT 0
#define TAR_ARCHIVE_STEP_FAILED (-1)

// Opens path for writing anew, retrying while the storage refuses (another handle may still
// hold the file); NULL when every attempt failed.
static File* tar_archive_open_target(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    int attempts_left = TAR_ARCHIVE_FILE_OPEN_ATTEMPTS;
    while (attempts_left-- > 0) {
        if (storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS))
            return file;
        KOVA_LOG_W(TAR_ARCHIVE_TAG, "Failed to open '%s', reties: %d", path, attempts_left);
        storage_file_close(file);
        kova_delay_ms(TAR_ARCHIVE_FILE_OPEN_RETRY_MS);
    }
    storage_file_free(file);
    return NULL;
}

// Copies the current entry's data into a new file at path.
static bool tar_archive_extract_file(TarArchive* archive, const char* path) {
    File* file = tar_archive_open_target(archive->storage, path);
    if (!file)
        return false;
    uint8_t* buffer = (uint8_t*)malloc(TAR_ARCHIVE_COPY_BUFFER_SIZE);
    bool ok = true;
    while (ok && !mtar_eof_data(&archive->tar)) {
        const int count = mtar_read_data(&archive->tar, buffer, TAR_ARCHIVE_COPY_BUFFER_SIZE);
        // A short write means the volume is full or failing: the file would be cut silently.
        ok = count > 0 && storage_file_write(file, buffer, (size_t)count) == (size_t)count;
    }
    // Closing writes back what the file system still holds; losing that loses the file's end.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    free(buffer);
    return ok;
}

static int tar_archive_skip(const char* name) {
    KOVA_LOG_W(TAR_ARCHIVE_TAG, "filter: skipping entry \"%s\"", name);
    return TAR_ARCHIVE_STEP_NEXT;
}

// The file's name below the destination after the converter had its say; false when the
// converted name is no longer one that stays below it.
static bool tar_archive_convert_name(TarArchiveNameConverter converter, KovaString* relative) {
    if (!converter)
        return true;
    converter(relative);
    KovaString* converted = kova_string_alloc_set_str(kova_string_get_cstr(relative));
    const bool ok = tar_entry_name_relative(kova_string_get_cstr(converted), relative) &&
                    !kova_string_empty(relative);
    kova_string_free(converted);
    return ok;
}

static int tar_archive_extract_entry(
    const TarArchiveDirectoryOpParams* params, const mtar_header_t* header, KovaString* relative) {
    TarArchive* archive = params->archive;
    KOVA_LOG_D(
        TAR_ARCHIVE_TAG, "Extracting %u bytes to '%s'", (unsigned)header->size, header->name);
    if (!tar_archive_convert_name(params->converter, relative))
        return tar_archive_skip(header->name);
    KovaString* path = kova_string_alloc();
    path_concat(params->work_dir, kova_string_get_cstr(relative), path);
    const bool ok = tar_archive_extract_file(archive, kova_string_get_cstr(path));
    kova_string_free(path);
    return ok ? TAR_ARCHIVE_STEP_NEXT : TAR_ARCHIVE_STEP_FAILED;
}

static int
tar_archive_make_directory(const TarArchiveDirectoryOpParams* params, const KovaString* relative) {
    KovaString* path = kova_string_alloc();
    path_concat(params->work_dir, kova_string_get_cstr(relative), path);
    const bool ok = storage_simply_mkdir(params->archive->storage, kova_string_get_cstr(path));
    kova_string_free(path);
    return ok ? TAR_ARCHIVE_STEP_NEXT : TAR_ARCHIVE_STEP_FAILED;
}

static int tar_archive_entry_step(mtar_t* tar, const mtar_header_t* header, void* context) {
    (void)tar;
    const TarArchiveDirectoryOpParams* params = (const TarArchiveDirectoryOpParams*)context;
    TarArchive* archive = params->archive;
    const bool is_directory = header->type == MTAR_TYPE_DIRECTORY;
    if (archive->unpack_cb &&
        !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context))
        return tar_archive_skip(header->name);
    // Names come from outside: nothing may land beside or above the destination, and a name
    // that cleans up to nothing would stand for the destination itself.
    KovaString* relative = kova_string_alloc();
    int result;
    if (is_directory && strcmp(header->name, "/") == 0) {
        // The archive's root folder is the destination, which exists.
        result = TAR_ARCHIVE_STEP_NEXT;
    } else if (!tar_entry_name_relative(header->name, relative) || kova_string_empty(relative)) {
        result = tar_archive_skip(header->name);
    } else if (is_directory) {
        result = tar_archive_make_directory(params, relative);
    } else if (header->type == MTAR_TYPE_REGULAR) {
        result = tar_archive_extract_entry(params, header, relative);
    } else {
        KOVA_LOG_W(TAR_ARCHIVE_TAG, "not extracting unsupported type \"%s\"", header->name);
        result = TAR_ARCHIVE_STEP_NEXT;
    }
    kova_string_free(relative);
    return result;
}

bool tar_archive_unpack_to(
    TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    kova_check(archive);
    kova_check(destination);
    KOVA_LOG_I(TAR_ARCHIVE_TAG, "Restoring '%s'", destination);
    TarArchiveDirectoryOpParams params = {
        .archive = archive,
        .work_dir = destination,
        .converter = converter,
    };
    return mtar_foreach(&archive->tar, tar_archive_entry_step, &params) == MTAR_OK;
}
