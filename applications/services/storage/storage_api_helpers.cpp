// Client helpers built only on the path requests, so that they hold over any storage that
// answers those.
#include "storage.h"

#include <string.h>

bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo fileinfo;
    return storage_common_stat(storage, path, &fileinfo) == FSE_OK && !file_info_is_dir(&fileinfo);
}

void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    KovaString* nextfilename,
    uint8_t max_len) {
    KovaString* candidate = kova_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t counter = 0;
    while (storage_common_stat(storage, kova_string_get_cstr(candidate), NULL) == FSE_OK) {
        counter++;
        kova_string_printf(candidate, "%s/%s%d%s", dirname, filename, counter, fileextension);
    }
    if (counter != 0 && max_len > strlen(filename)) {
        kova_string_printf(nextfilename, "%s%d", filename, counter);
    } else {
        kova_string_printf(nextfilename, "%s", filename);
    }
    kova_string_free(candidate);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}
