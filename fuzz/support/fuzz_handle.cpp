// The handles the storage fakes share: checks, registration with the service, closing.
#include "fuzz_fs.h"

#include <kova/core/check.h>

#include <cstdio>
#include <cstdlib>

File* fuzz_check_file(File* file) {
    kova_check(file);
    kova_check(file->storage);
    return file;
}

// The service answers a second open of an open path by making the caller wait until the other
// handle closes. With one thread that wait never ends, so it is reported as the hang it would be.
void fuzz_refuse_second_open(const FuzzPath& p) {
    if (fuzz_key_open(p.key)) {
        fprintf(
            stderr, "storage: %s is already open; this open would wait for ever\n", p.path.c_str());
        abort();
    }
}

// Registers the handle with the service: its entry exists from now until the close.
void fuzz_register(File* file, const FuzzPath& p) {
    fuzz_refuse_second_open(p);
    file->key = p.key;
    file->opened = false;
    file->position = 0;
    file->cursor.clear();
    fuzz_card().open.insert(file);
}

bool fuzz_set_error(File* file, FS_Error error) {
    file->error_id = error;
    return error == FSE_OK;
}

// Closes a handle as what it was opened as, whichever close was called.
bool fuzz_close(File* file) {
    fuzz_check_file(file);
    file->type = FileTypeClosed;
    if (!fuzz_card().open.erase(file))
        return fuzz_set_error(file, FSE_INVALID_PARAMETER);
    // Closing a never-opened object is the file system's FR_INVALID_OBJECT.
    return fuzz_set_error(file, file->opened ? FSE_OK : FSE_INVALID_PARAMETER);
}
