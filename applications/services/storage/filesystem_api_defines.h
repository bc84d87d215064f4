#pragma once
// Codes and records shared by every user of files: errors with their texts, access and open
// modes, and the directory-entry record.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of nearly every storage operation.
typedef enum : uint8_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;
static_assert(
    sizeof(FS_Error) == 1, "the storage codes are one byte, as requests and handles hold them");

typedef enum : uint8_t {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
} FS_AccessMode;
static_assert(
    sizeof(FS_AccessMode) == 1,
    "the storage codes are one byte, as requests and handles hold them");

// Flags; they may be combined.
typedef enum : uint8_t {
    FSOM_OPEN_EXISTING = 1,  // a missing file gives FSE_NOT_EXIST
    FSOM_OPEN_ALWAYS = 2,    // created when missing
    FSOM_OPEN_APPEND = 4,    // as open-always, positioned at the end
    FSOM_CREATE_NEW = 8,     // an existing file gives FSE_EXIST
    FSOM_CREATE_ALWAYS = 16, // created, or emptied when it exists
} FS_OpenMode;
static_assert(
    sizeof(FS_OpenMode) == 1, "the storage codes are one byte, as requests and handles hold them");

#define FSF_DIRECTORY (1 << 0)

// One directory entry or stat result.
typedef struct {
    uint8_t flags; // FSF_DIRECTORY
    uint64_t size; // bytes
} FileInfo;

// Any context. The fixed text of a code; "unknown error" for values outside the table.
const char* filesystem_api_error_get_desc(FS_Error error_id);

// Any context. The directory bit of the entry; a NULL info: "kova_check failed".
bool file_info_is_dir(const FileInfo* file_info);

#ifdef __cplusplus
}
#endif
