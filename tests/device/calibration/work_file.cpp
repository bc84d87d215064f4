// The storage client's file calls over one file in memory. The linker hands every call of these
// names to the __wrap_ definitions below (--wrap); the card's own client is never reached. The
// answers are those of a file on the card opened for reading: a read stops at the end of the
// file, and a seek past the end stays at the end, as the FAT layer's does.
#include "work_file.h"

#include <string.h>

#include <kova/core/check.h>

typedef struct {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
} WorkFile;

static WorkFile work_file;

static WorkFile* work_file_of(File* file) {
    kova_check(file == (File*)&work_file && work_file.data);
    return &work_file;
}

File* work_file_open(const uint8_t* data, uint32_t size) {
    kova_check(data);
    work_file.data = data;
    work_file.size = size;
    work_file.position = 0;
    return (File*)&work_file;
}

extern "C" {

bool __wrap_storage_file_is_open(File* file) {
    return work_file_of(file) != NULL;
}

FS_Error __wrap_storage_file_get_error(File* file) {
    work_file_of(file);
    return FSE_OK;
}

size_t __wrap_storage_file_read(File* file, void* buff, size_t size) {
    WorkFile* f = work_file_of(file);
    size_t left = f->size - f->position;
    size_t moved = size < left ? size : left;
    memcpy(buff, f->data + f->position, moved);
    f->position += (uint32_t)moved;
    return moved;
}

bool __wrap_storage_file_seek(File* file, uint32_t offset, bool from_start) {
    WorkFile* f = work_file_of(file);
    uint64_t position = from_start ? offset : (uint64_t)f->position + offset;
    f->position = position < f->size ? (uint32_t)position : f->size;
    return true;
}

uint64_t __wrap_storage_file_tell(File* file) {
    return work_file_of(file)->position;
}

uint64_t __wrap_storage_file_size(File* file) {
    return work_file_of(file)->size;
}

} // extern "C"
