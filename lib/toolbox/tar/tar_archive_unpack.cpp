// Unpacking: the walk over the entries, the entry filter, folders and file extraction.
#include "tar_archive_i.h"
#include "tar_entry_name.h"
#include "tar_long_name.h"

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
    // The next entry's name from the records before it.
    TarLongNameState long_name_state;
    KovaString* long_name;
    // The folder below work_dir whose whole chain of folders is known to exist, so that the files
    // of one folder do not ask storage for it again and again.
    KovaString* made_dir;
} TarArchiveDirectoryOpParams;

// Result of an entry step: 0 goes on to the next entry, anything else ends the walk.
#define TAR_ARCHIVE_STEP_NEXT 0
#define TAR_ARCHIVE_STEP_FAILED (-1)

// The storage's text for why a write or close failed; a short write without an error code is a
// full volume.
static const char* tar_archive_write_cause(File* file) {
    const FS_Error error = storage_file_get_error(file);
    return error == FSE_OK ? "no space left" : storage_error_get_desc(error);
}

// Opens path for writing anew, retrying while the storage refuses (another handle may still
// hold the file); NULL when every attempt failed, with the last refusal logged.
static File* tar_archive_open_target(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    int attempts_left = TAR_ARCHIVE_FILE_OPEN_ATTEMPTS;
    FS_Error error = FSE_OK;
    while (attempts_left-- > 0) {
        if (storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS))
            return file;
        error = storage_file_get_error(file);
        KOVA_LOG_W(TAR_ARCHIVE_TAG, "Failed to open '%s', reties: %d", path, attempts_left);
        storage_file_close(file);
        kova_delay_ms(TAR_ARCHIVE_FILE_OPEN_RETRY_MS);
    }
    KOVA_LOG_E(TAR_ARCHIVE_TAG, "Failed to create '%s': %s", path, storage_error_get_desc(error));
    storage_file_free(file);
    return NULL;
}

// Copies the current entry's data into a new file at path. A failure is logged with the path and
// its cause, as the caller's stage error alone says neither.
static bool tar_archive_extract_file(TarArchive* archive, const char* path) {
    File* file = tar_archive_open_target(archive->storage, path);
    if (!file)
        return false;
    uint8_t* buffer = (uint8_t*)malloc(TAR_ARCHIVE_COPY_BUFFER_SIZE);
    bool ok = true;
    while (ok && !mtar_eof_data(&archive->tar)) {
        const int count = mtar_read_data(&archive->tar, buffer, TAR_ARCHIVE_COPY_BUFFER_SIZE);
        if (count <= 0) {
            KOVA_LOG_E(TAR_ARCHIVE_TAG, "Failed to read the data of '%s' from the archive", path);
            ok = false;
        } else if (storage_file_write(file, buffer, (size_t)count) != (size_t)count) {
            // A short write means the volume is full or failing: the file would be cut silently.
            KOVA_LOG_E(
                TAR_ARCHIVE_TAG, "Failed to write '%s': %s", path, tar_archive_write_cause(file));
            ok = false;
        }
    }
    // Closing writes back what the file system still holds; losing that loses the file's end.
    if (!storage_file_close(file) && ok) {
        KOVA_LOG_E(
            TAR_ARCHIVE_TAG, "Failed to close '%s': %s", path, tar_archive_write_cause(file));
        ok = false;
    }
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

// Makes work_dir/relative and every folder above it that is missing, as tar does for archives that
// list files without their folders; an existing folder counts as made.
static bool
tar_archive_make_directories(TarArchiveDirectoryOpParams* params, const KovaString* relative) {
    if (kova_string_cmp(relative, params->made_dir) == 0)
        return true;
    const char* name = kova_string_get_cstr(relative);
    const size_t length = kova_string_size(relative);
    KovaString* path = kova_string_alloc();
    bool ok = true;
    for (size_t end = 0; ok && end <= length; end++) {
        if (end < length && name[end] != '/')
            continue;
        // Folders above the one made last exist already.
        const size_t made = kova_string_size(params->made_dir);
        if (end <= made && strncmp(name, kova_string_get_cstr(params->made_dir), end) == 0 &&
            (end == made || kova_string_get_char(params->made_dir, end) == '/'))
            continue;
        kova_string_set_str(path, params->work_dir);
        kova_string_push_back(path, '/');
        for (size_t i = 0; i < end; i++)
            kova_string_push_back(path, name[i]);
        const FS_Error error =
            storage_common_mkdir(params->archive->storage, kova_string_get_cstr(path));
        if (error != FSE_OK && error != FSE_EXIST) {
            KOVA_LOG_E(
                TAR_ARCHIVE_TAG,
                "Failed to make folder '%s': %s",
                kova_string_get_cstr(path),
                storage_error_get_desc(error));
            ok = false;
        }
    }
    kova_string_free(path);
    if (ok)
        kova_string_set(params->made_dir, relative);
    return ok;
}

// The folders a file at relative needs.
static bool
tar_archive_make_parents(TarArchiveDirectoryOpParams* params, const KovaString* relative) {
    const size_t slash = kova_string_search_rchar(relative, '/', 0);
    if (slash == KovaStringFailure)
        return true;
    KovaString* parent = kova_string_alloc_set_str(kova_string_get_cstr(relative));
    kova_string_left(parent, slash);
    const bool ok = tar_archive_make_directories(params, parent);
    kova_string_free(parent);
    return ok;
}

static int tar_archive_extract_entry(
    TarArchiveDirectoryOpParams* params,
    const mtar_header_t* header,
    const char* name,
    KovaString* relative) {
    TarArchive* archive = params->archive;
    KOVA_LOG_D(TAR_ARCHIVE_TAG, "Extracting %u bytes to '%s'", (unsigned)header->size, name);
    if (!tar_archive_convert_name(params->converter, relative))
        return tar_archive_skip(name);
    if (!tar_archive_make_parents(params, relative))
        return TAR_ARCHIVE_STEP_FAILED;
    KovaString* path = kova_string_alloc();
    path_concat(params->work_dir, kova_string_get_cstr(relative), path);
    const bool ok = tar_archive_extract_file(archive, kova_string_get_cstr(path));
    kova_string_free(path);
    return ok ? TAR_ARCHIVE_STEP_NEXT : TAR_ARCHIVE_STEP_FAILED;
}

static int tar_archive_entry_step(mtar_t* tar, const mtar_header_t* header, void* context) {
    TarArchiveDirectoryOpParams* params = (TarArchiveDirectoryOpParams*)context;
    if (tar_long_name_is_meta(header->type)) {
        tar_long_name_read(tar, header, &params->long_name_state, params->long_name);
        return TAR_ARCHIVE_STEP_NEXT;
    }
    // The name the records before the entry gave it, else its own.
    const TarLongNameState long_name_state = params->long_name_state;
    params->long_name_state = TarLongNameStateNone;
    if (long_name_state == TarLongNameStateRefused) {
        // Its header holds at most the start of its name: writing under that would make a file
        // the archive never named.
        KOVA_LOG_W(TAR_ARCHIVE_TAG, "long name unreadable: skipping entry \"%s\"", header->name);
        return TAR_ARCHIVE_STEP_NEXT;
    }
    const char* name = long_name_state == TarLongNameStateNone
                           ? header->name
                           : kova_string_get_cstr(params->long_name);
    TarArchive* archive = params->archive;
    const bool is_directory = header->type == MTAR_TYPE_DIRECTORY;
    if (archive->unpack_cb && !archive->unpack_cb(name, is_directory, archive->unpack_cb_context))
        return tar_archive_skip(name);
    // Names come from outside: nothing may land beside or above the destination, and a name
    // that cleans up to nothing would stand for the destination itself.
    KovaString* relative = kova_string_alloc();
    int result;
    if (!tar_entry_name_relative(name, relative)) {
        result = tar_archive_skip(name);
    } else if (is_directory && kova_string_empty(relative)) {
        // The archive's root folder ("/", or "./" as `tar -C DIR .` writes it) is the
        // destination, which exists.
        result = TAR_ARCHIVE_STEP_NEXT;
    } else if (kova_string_empty(relative)) {
        result = tar_archive_skip(name);
    } else if (is_directory) {
        result = tar_archive_make_directories(params, relative) ? TAR_ARCHIVE_STEP_NEXT
                                                                : TAR_ARCHIVE_STEP_FAILED;
    } else if (header->type == MTAR_TYPE_REGULAR) {
        result = tar_archive_extract_entry(params, header, name, relative);
    } else {
        KOVA_LOG_W(TAR_ARCHIVE_TAG, "not extracting unsupported type \"%s\"", name);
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
        .long_name_state = TarLongNameStateNone,
        .long_name = kova_string_alloc(),
        .made_dir = kova_string_alloc(),
    };
    const bool ok = mtar_foreach(&archive->tar, tar_archive_entry_step, &params) == MTAR_OK;
    kova_string_free(params.made_dir);
    kova_string_free(params.long_name);
    return ok;
}
