#pragma once
// The resource manifest: a text file that lists the resource set on the card, one entry a line.
//
//   V:<version>                 the manifest version
//   T:<timestamp>               when the set was made
//   D:<path>                    a folder, relative to /ext, listed before anything inside it
//   F:<hash>:<size>:<path>      a file: 32 hex digits (16 bytes), decimal size, path (which may
//                               itself contain ':')
//
// Lines end with a line feed; carriage returns are ignored and each line is trimmed of blanks,
// tabs, carriage returns and line feeds at both ends. Empty lines, lines of any other kind and F
// lines whose hash is not 32 hex digits followed by ':' are passed over. A missing or overflowing
// size ends the reading.
//
// Thread context only; a reader belongs to one thread at a time. A NULL reader stops the system
// with "kova_check failed".

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <kova/core/kova_string.h>
#include <services/storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RESOURCE_MANIFEST_HASH_SIZE 16

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

// Lives inside the reader and is overwritten by every step: copy what you keep.
typedef struct {
    ResourceManifestEntryType type;
    KovaString* name;                          // version, timestamp or path
    uint32_t size;                             // files only
    uint8_t hash[RESOURCE_MANIFEST_HASH_SIZE]; // files only
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
// Closes the file and frees the reader with its stream.
void resource_manifest_reader_free(ResourceManifestReader* reader);

// Opens an existing file for reading; a file opened before is closed first.
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* path);

// The next entry, or NULL at the end of the file or at a malformed size.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);

// The entry before the one last returned, or NULL when there is none (the position is then left
// as it was). At the end of the file, which includes right after next returned the entry of the
// last line, it is the last entry; so walking back from the end gives the entries from the last
// to the first and then NULL. Lines that hold no entry are stepped over.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);

// Back to the start of the file.
bool resource_manifest_rewind(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
