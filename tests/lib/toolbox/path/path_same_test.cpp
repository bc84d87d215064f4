// Paths compared as the card's FAT volumes resolve them: "/" and "\" alike, empty and "."
// components dropped, trailing dots and spaces of a name dropped, ASCII letter case ignored.
#include <gtest/gtest.h>

#include <toolbox/path/path_same.h>

namespace {

struct Pair {
    const char* a;
    const char* b;
    bool same;   // path_same_entry(a, b)
    bool within; // path_is_within(a, b): a is b or lies below it
};

const Pair kPairs[] = {
    {"/ext/update/pkg/stage.bin", "/ext/update/pkg/stage.bin", true, true},
    {"/ext/update/pkg/stage.bin", "/EXT/Update/PKG/Stage.BIN", true, true},
    {"/ext/update/pkg/stage.bin", "/ext/update/pkg/stage.bin.", true, true},
    {"/ext/update/pkg/stage.bin", "/ext/update/pkg/stage.bin . .", true, true},
    {"/ext/update/pkg/stage.bin", "\\ext\\update\\pkg\\stage.bin\\", true, true},
    {"/ext/update/pkg/stage.bin", "/ext//update/./pkg/stage.bin", true, true},
    {"/ext/update/pkg./stage.bin", "/ext/update/pkg/stage.bin", true, true},
    {"/ext/update/pkg/stage.bin", "/ext/update/pkg", false, true},
    {"/ext/update/pkg/stage.bin", "/ext/update/PKG.", false, true},
    {"/ext/update/pkg/stage.bin", "/ext", false, true},
    {"/ext/update/pkg", "/ext/update/pkg/stage.bin", false, false},
    {"/ext/update/pkg/stage.bin", "/ext/update/pk", false, false},
    {"/ext/update/pkg/stage.bin", "/ext/update/pkg/stage.bi", false, false},
    {"/ext/update/pkg/stage.bin", "/ext/update/pkg/stage.bin2", false, false},
    {"/ext/update/pkg/stage.bin", "/ext/update/pkg/stage_bin", false, false},
    {"/ext/a/../b", "/ext/b", false, false},
    {"/ext/b", "/ext/a/../b", false, false},
    {"/ext/x", "/bkp/x", false, false},
};

TEST(PathSame, ComparesAsTheCardResolvesNames) {
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(std::string(p.a) + " | " + p.b);
        EXPECT_EQ(path_same_entry(p.a, p.b), p.same);
        EXPECT_EQ(path_same_entry(p.b, p.a), p.same);
        EXPECT_EQ(path_is_within(p.a, p.b), p.within);
    }
}

} // namespace
