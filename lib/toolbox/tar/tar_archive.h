#pragma once
// Tar archives (POSIX ustar) on storage: open one plainly or through the "HSDS" compressed
// container, and unpack it into a folder, with an entry filter and progress by read position.
//
// Entries are kept under the destination whatever their names hold: a leading "/" and "."
// components are dropped, names with a ".." component and names that are empty once cleaned are
// skipped. Only folders and regular files are created; links, devices and FIFOs are left out.
// The folders a file's path needs are made before it, listed in the archive or not. Names longer
// than a ustar header holds are read whole from GNU long-name records and pax extended headers;
// an entry whose long name cannot be read is skipped, never written under its cut name.
//
// Every call is for thread context only (never an interrupt handler) and blocks on storage
// requests; an archive belongs to one thread at a time. A NULL archive stops the system with
// "kova_check failed".

#include <stdbool.h>
#include <stdint.h>

#include <kova/core/kova_string.h>
#include <services/storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h', // read through the "HSDS" compressed container
} TarOpenMode;

typedef struct TarArchive TarArchive;

// Called before each entry with its name as stored and whether it is a folder; false skips it.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

// May rewrite the name of a regular file (relative to the destination) before its path is built.
typedef void (*TarArchiveNameConverter)(KovaString* name);

// A closed archive on storage, without callback. A NULL storage: "kova_check failed".
TarArchive* tar_archive_alloc(Storage* storage);

// Closes the archive if it is open, then frees it.
void tar_archive_free(TarArchive* archive);

// Mode 'r' and 'h' open an existing file for reading, 'w' creates it anew. False when the file
// does not open, when a compressed file does not start with an "HSDS" header, and for any other
// mode (nothing is opened then). An archive that is open already: "kova_check failed".
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

// Where reading stands in the archive file and the file's size, in bytes as stored (compressed
// bytes for a compressed archive); either output may be NULL. False when the archive is not open
// for reading.
bool tar_archive_get_read_progress(TarArchive* archive, uint64_t* processed, uint64_t* total);

// Unpacks every entry from the start into the folder destination (which must exist). True only
// when the walk reached the end-of-archive record; a damaged header, a failed read, a folder
// that cannot be made or a file that cannot be written end it with false, and what was extracted
// before stays. converter may be NULL.
bool tar_archive_unpack_to(
    TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

#ifdef __cplusplus
}
#endif
