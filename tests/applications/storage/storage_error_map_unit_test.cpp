// The SD backend's translation of FAT results into storage errors.
#include <gtest/gtest.h>

#include <ff.h>
#include <services/storage/storages/storage_ext.h>

namespace {

struct MapCase {
    int fresult;
    FS_Error error;
};

class StorageErrorMap : public testing::TestWithParam<MapCase> {};

TEST_P(StorageErrorMap, MapsEveryFatResult) {
    EXPECT_EQ(storage_ext_parse_error(GetParam().fresult), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Results,
    StorageErrorMap,
    testing::Values(
        MapCase{FR_OK, FSE_OK},
        MapCase{FR_DISK_ERR, FSE_INTERNAL},
        MapCase{FR_INT_ERR, FSE_INTERNAL},
        MapCase{FR_NOT_READY, FSE_NOT_READY},
        MapCase{FR_NO_FILE, FSE_NOT_EXIST},
        MapCase{FR_NO_PATH, FSE_NOT_EXIST},
        MapCase{FR_INVALID_NAME, FSE_INVALID_NAME},
        MapCase{FR_DENIED, FSE_DENIED},
        MapCase{FR_EXIST, FSE_EXIST},
        MapCase{FR_INVALID_OBJECT, FSE_INVALID_PARAMETER},
        MapCase{FR_WRITE_PROTECTED, FSE_INTERNAL},
        MapCase{FR_INVALID_DRIVE, FSE_INTERNAL},
        MapCase{FR_NOT_ENABLED, FSE_INTERNAL},
        MapCase{FR_NO_FILESYSTEM, FSE_NOT_EXIST},
        MapCase{FR_MKFS_ABORTED, FSE_INTERNAL},
        MapCase{FR_TIMEOUT, FSE_INTERNAL},
        MapCase{FR_LOCKED, FSE_INTERNAL},
        MapCase{FR_NOT_ENOUGH_CORE, FSE_INTERNAL},
        MapCase{FR_TOO_MANY_OPEN_FILES, FSE_INTERNAL},
        MapCase{FR_INVALID_PARAMETER, FSE_INVALID_PARAMETER},
        MapCase{42, FSE_INTERNAL}));

struct TextCase {
    int error;
    const char* text;
};

class StorageErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(StorageErrorText, IsTheFixedText) {
    EXPECT_STREQ(storage_error_get_desc((FS_Error)GetParam().error), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes,
    StorageErrorText,
    testing::Values(
        TextCase{FSE_OK, "OK"},
        TextCase{FSE_NOT_READY, "filesystem not ready"},
        TextCase{FSE_EXIST, "file/dir already exist"},
        TextCase{FSE_NOT_EXIST, "file/dir not exist"},
        TextCase{FSE_INVALID_PARAMETER, "invalid parameter"},
        TextCase{FSE_DENIED, "access denied"},
        TextCase{FSE_INVALID_NAME, "invalid name/path"},
        TextCase{FSE_INTERNAL, "internal error"},
        TextCase{FSE_NOT_IMPLEMENTED, "function not implemented"},
        TextCase{FSE_ALREADY_OPEN, "file is already open"},
        TextCase{10, "unknown error"}));

} // namespace
