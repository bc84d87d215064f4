#pragma once
// The log mutex, shared by the parts of the log (not for other modules).

#include <stdbool.h>

// Thread context. Takes the recursive log mutex: without limit while the scheduler runs, with
// one try otherwise (before it starts, or while it is suspended). False when not taken.
bool kova_log_lock(void);
void kova_log_unlock(void);
