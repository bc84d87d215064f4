#pragma once
// The firmware version record, built into the image. Its strings and the hardware target are
// build settings. All functions may be called from any context.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_MAGIC 0xBE40u
// Layout version of the record.
#define VERSION_MAJOR 1u
#define VERSION_MINOR 1u

// Fields in this order, so that tools can read the record from an image.
typedef struct {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;      // hardware target number of the board the image was built for
    bool build_is_dirty; // the build tree had local changes
    const char* firmware_origin;
    const char* git_origin;
} Version;

const Version* version_get(void);

// Each takes a record; NULL gives the build's own value (the dirty flag then reads false).
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
// Always "0"; the argument is ignored.
const char* version_get_gitbranchnum(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);

#ifdef __cplusplus
}
#endif
