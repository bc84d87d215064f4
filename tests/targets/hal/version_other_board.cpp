// The board's target check in an image built for another board: the version record says target
// 7 and the board is 200 (both set by this test's build), so the image must not belong here.
#include <gtest/gtest.h>

#include <hal/version/kova_hal_version.h>
#include <version/version.h>

namespace {

TEST(VersionOtherBoard, AnImageForAnotherTargetDoesNotBelongHere) {
    EXPECT_EQ(version_get()->target, 7);
    EXPECT_EQ(kova_hal_version_get_hw_target(), 7);
    EXPECT_FALSE(kova_hal_version_do_i_belong_here());
}

} // namespace
