// The version record and the board's view of it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <hal/version/kova_hal_version.h>
#include <version/version.h>

namespace {

TEST(Version, RecordFields) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_STREQ(v->version, "unknown (RAM)");
    EXPECT_STREQ(v->firmware_origin, "Official");
    ASSERT_NE(v->git_origin, nullptr);
    EXPECT_NE(std::string(v->git_origin), "");
    // Build settings: an abbreviated commit (or "unknown" outside git), a branch and a UTC date.
    EXPECT_TRUE(std::regex_match(v->git_hash, std::regex("[0-9a-f]{8}|unknown"))) << v->git_hash;
    EXPECT_NE(std::string(v->git_branch), "");
    EXPECT_TRUE(std::regex_match(v->build_date, std::regex("[0-3][0-9]-[01][0-9]-[0-9]{4}")))
        << v->build_date;
}

TEST(Version, AccessorsReadTheRecordOrTheBuildsOwnValues) {
    const Version* v = version_get();
    Version other = *v;
    other.git_hash = "0123abcd";
    other.git_branch = "feature";
    other.build_date = "01-02-2003";
    other.version = "9.9";
    other.target = (uint8_t)(v->target + 1);
    other.build_is_dirty = true;

    EXPECT_STREQ(version_get_githash(&other), "0123abcd");
    EXPECT_STREQ(version_get_gitbranch(&other), "feature");
    EXPECT_STREQ(version_get_builddate(&other), "01-02-2003");
    EXPECT_STREQ(version_get_version(&other), "9.9");
    EXPECT_EQ(version_get_target(&other), other.target);
    EXPECT_TRUE(version_get_dirty_flag(&other));

    EXPECT_STREQ(version_get_githash(nullptr), v->git_hash);
    EXPECT_STREQ(version_get_gitbranch(nullptr), v->git_branch);
    EXPECT_STREQ(version_get_builddate(nullptr), v->build_date);
    EXPECT_STREQ(version_get_version(nullptr), "unknown (RAM)");
    EXPECT_EQ(version_get_target(nullptr), v->target);
    EXPECT_FALSE(version_get_dirty_flag(nullptr));

    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
}

TEST(Version, BoardBelongsToTheImageBuiltForIt) {
    EXPECT_EQ(kova_hal_version_get_firmware_version(), version_get());
    EXPECT_EQ(kova_hal_version_get_hw_target(), version_get()->target);
    EXPECT_TRUE(kova_hal_version_do_i_belong_here());
}

} // namespace
