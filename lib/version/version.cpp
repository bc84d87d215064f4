// The version record of this image.
#include <version/version.h>

#define VERSION_TEXT "unknown (RAM)"

static constexpr Version version = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = VERSION_GIT_HASH,
    .git_branch = VERSION_GIT_BRANCH,
    .build_date = VERSION_BUILD_DATE,
    .version = VERSION_TEXT,
    .target = VERSION_TARGET,
    .build_is_dirty = VERSION_BUILD_DIRTY != 0,
    .firmware_origin = "Official",
    .git_origin = VERSION_GIT_ORIGIN,
};

const Version* version_get(void) {
    return &version;
}

const char* version_get_githash(const Version* v) {
    return v ? v->git_hash : VERSION_GIT_HASH;
}

const char* version_get_gitbranch(const Version* v) {
    return v ? v->git_branch : VERSION_GIT_BRANCH;
}

const char* version_get_gitbranchnum(const Version* v) {
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return v ? v->build_date : VERSION_BUILD_DATE;
}

const char* version_get_version(const Version* v) {
    return v ? v->version : VERSION_TEXT;
}

uint8_t version_get_target(const Version* v) {
    return v ? v->target : VERSION_TARGET;
}

bool version_get_dirty_flag(const Version* v) {
    return v ? v->build_is_dirty : false;
}
