// The record registry under the fuzzers: only the storage service is there.
#include "fuzz_runtime.h"

#include <kova/core/check.h>
#include <kova/core/record.h>

#include <cstring>

void* kova_record_open(const char* name) {
    kova_check(name);
    if (strcmp(name, RECORD_STORAGE) != 0)
        kova_crash("fuzz runtime: no such record");
    return fuzz_storage();
}

void kova_record_close(const char* name) {
    kova_check(name && strcmp(name, RECORD_STORAGE) == 0);
}
