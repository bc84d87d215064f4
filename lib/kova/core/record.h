#pragma once
// The record registry: services find one another by name. An owner publishes a pointer under a
// short name; any thread opens the record by that name and gets the pointer, waiting as long as
// it takes for it to be published, so the start order of services does not matter. Records are
// never removed. The registry never owns, frees or looks into the published objects.
//
// Thread context only (the registry's mutex and the wait refuse interrupt handlers). Misuse
// stops the system with "kova_check failed": any call before kova_record_init, a NULL name,
// publishing a name twice (NULL data included), closing a name more often than it was opened.
// A thread that opens a record it is itself to publish later waits for ever.

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// Once, before the scheduler starts (kova_init). A second call: "kova_check failed".
void kova_record_init(void);
// Publishes `data` (stored as given, NULL included) under a copy of `name` and wakes every
// thread waiting to open it.
void kova_record_create(const char* name, void* data);
// Returns the object published under `name`, waiting without limit until it is published.
// Names are compared by their text.
void* kova_record_open(const char* name);
// Gives back a record obtained by kova_record_open.
void kova_record_close(const char* name);

#ifdef __cplusplus
}
#endif
