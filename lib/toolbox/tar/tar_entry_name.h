#pragma once
// Entry names as paths below the destination.

#include <stdbool.h>

#include <kova/core/kova_string.h>

// Sets relative to name with its empty and "." components dropped, components joined by "/".
// Both "/" and "\" separate components, as the card's file system reads both. False when a
// component is "..": such a name could leave the destination. relative may come out empty.
bool tar_entry_name_relative(const char* name, KovaString* relative);
