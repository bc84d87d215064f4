#pragma once
// Reading and parsing one manifest line; used by the reader only.

#include <toolbox/stream/stream.h>

#include "resource_manifest.h"

// Lines longer than this cannot be entries (a path is far shorter) and are passed over whole, so
// that a hostile manifest cannot make a line take up the heap.
#define RESOURCE_MANIFEST_LINE_MAX 1024u

typedef enum {
    ResourceManifestLineEntry, // entry holds what the line says
    ResourceManifestLineSkip,  // no entry on this line: read on
    ResourceManifestLineEnd,   // a malformed size: the reading ends here
} ResourceManifestLine;

// The next line into line, without its line feed and carriage returns. A line longer than
// RESOURCE_MANIFEST_LINE_MAX is consumed whole and comes back empty. False when nothing was left.
bool resource_manifest_line_read(Stream* stream, KovaString* line);

// The line that the bytes hold whole (no line feed among them) into line, as
// resource_manifest_line_read gives it.
void resource_manifest_line_take(KovaString* line, const uint8_t* bytes, size_t count);

// Empty name, type Unknown, size and hash zero.
void resource_manifest_entry_clear(ResourceManifestEntry* entry);

// Parses a line from resource_manifest_line_read into entry (which it clears first); the line is
// changed on the way.
ResourceManifestLine resource_manifest_line_parse(KovaString* line, ResourceManifestEntry* entry);
