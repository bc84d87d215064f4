#pragma once
// The process-wide table of POSIX-style file descriptors over the storage service. It is made
// at start-up with no descriptors; nothing in this image opens one yet.

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// On the storage thread, once. A second call: "kova_check failed".
void storage_posix_init(Storage* storage);

#ifdef __cplusplus
}
#endif
