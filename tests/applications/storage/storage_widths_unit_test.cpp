// The storage codes are one byte wide, as the data model of the requests, handles and volumes
// has them.
#include <gtest/gtest.h>

#include <services/storage/storage_i.h>
#include <services/storage/storage_message.h>

namespace {

TEST(StorageWidths, CodesAreOneByte) {
    EXPECT_EQ(sizeof(FS_Error), 1u);
    EXPECT_EQ(sizeof(FS_AccessMode), 1u);
    EXPECT_EQ(sizeof(FS_OpenMode), 1u);
    EXPECT_EQ(sizeof(FileType), 1u);
    EXPECT_EQ(sizeof(StorageEventType), 1u);
    EXPECT_EQ(sizeof(StorageStatus), 1u);
    EXPECT_EQ(sizeof(StorageCommand), 1u);
}

} // namespace
