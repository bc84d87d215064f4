// The POSIX-style descriptor table: the storage it works on and its descriptors, kept sorted.
#include "storage_posix.h"

#include <kova/core/check.h>

#include <stdlib.h>

typedef struct {
    uint16_t descriptor;
    File* file;
} StoragePosixEntry;

typedef struct {
    Storage* storage;
    StoragePosixEntry* entries; // ascending descriptors
    size_t count;
} StoragePosix;

static StoragePosix* storage_posix = NULL;

void storage_posix_init(Storage* storage) {
    kova_check(storage_posix == NULL);
    storage_posix = (StoragePosix*)malloc(sizeof(StoragePosix));
    storage_posix->storage = storage;
    storage_posix->entries = NULL;
    storage_posix->count = 0;
}
