#pragma once
// Whether two storage paths name the same entry on the card's FAT volumes, which read "/" and "\"
// alike, drop empty and "." components and the trailing dots and spaces of a name, and compare
// names without regard to ASCII letter case.
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// True when a and b name the same entry.
bool path_same_entry(const char* a, const char* b);

// True when path names folder or an entry anywhere below it.
bool path_is_within(const char* path, const char* folder);

#ifdef __cplusplus
}
#endif
