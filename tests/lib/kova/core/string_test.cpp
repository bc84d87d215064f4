// KovaString on the simulated board: every operation, storage beyond the inline buffer, aliasing,
// and the misuse that stops the system.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware_harness.h"

#include <kova/core/kova_string.h>

namespace {

std::string text_of(const KovaString* s) {
    return std::string(kova_string_get_cstr(s), kova_string_size(s));
}

// Runs `body` on a fresh board and expects it to return normally.
void run_on_board(const std::function<void()>& body) {
    test::Board board;
    ASSERT_EQ(board.run(body), sim::RunResult::Condition) << board.log();
}

struct EditCase {
    const char* name;
    const char* initial;
    std::function<void(KovaString*)> edit;
    std::string expected;
};

class KovaStringEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(KovaStringEdit, GivesTheExpectedBytes) {
    const EditCase& c = GetParam();
    std::string got;
    size_t size = 0;
    run_on_board([&] {
        KovaString* s = kova_string_alloc_set_str(c.initial);
        c.edit(s);
        got = text_of(s);
        size = kova_string_size(s);
        kova_string_free(s);
    });
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(size, c.expected.size());
}

const std::string kLong = "a text that is far longer than the seven inline bytes";

INSTANTIATE_TEST_SUITE_P(
    Operations,
    KovaStringEdit,
    ::testing::Values(
        EditCase{
            "SetStrShort",
            "x",
            [](KovaString* s) { kova_string_set_str(s, "1234567"); },
            "1234567"},
        EditCase{
            "SetStrLong", "x", [](KovaString* s) { kova_string_set_str(s, kLong.c_str()); }, kLong},
        EditCase{
            "SetStrOwnTail",
            "prefix/tail",
            [](KovaString* s) { kova_string_set_str(s, kova_string_get_cstr(s) + 7); },
            "tail"},
        EditCase{
            "SetCopy",
            "old",
            [](KovaString* s) {
                KovaString* other = kova_string_alloc_set_str("replacement text");
                kova_string_set(s, other);
                kova_string_free(other);
            },
            "replacement text"},
        EditCase{"SetSelf", "same", [](KovaString* s) { kova_string_set(s, s); }, "same"},
        EditCase{
            "Printf",
            "old",
            [](KovaString* s) { kova_string_printf(s, "%d-%s-%04x", 42, "ab", 0x1F); },
            "42-ab-001f"},
        EditCase{
            "PrintfGrowsPastInline",
            "",
            [](KovaString* s) { kova_string_printf(s, "%s|%s", kLong.c_str(), kLong.c_str()); },
            kLong + "|" + kLong},
        EditCase{
            "Reset",
            "something long enough for the heap",
            [](KovaString* s) { kova_string_reset(s); },
            ""},
        EditCase{
            "ReserveKeepsText",
            "keep",
            [](KovaString* s) { kova_string_reserve(s, 1000); },
            "keep"},
        EditCase{
            "CatStr",
            "abc",
            [](KovaString* s) { kova_string_cat_str(s, "defghij"); },
            "abcdefghij"},
        EditCase{
            "CatSelf", "0123456", [](KovaString* s) { kova_string_cat(s, s); }, "01234560123456"},
        // The heap block moves (and the old one is zeroed) while the string reads itself.
        EditCase{
            "CatSelfOnHeap",
            "0123456789abcdef",
            [](KovaString* s) { kova_string_cat(s, s); },
            "0123456789abcdef0123456789abcdef"},
        EditCase{
            "CatOwnTail",
            "0123456789abcdef",
            [](KovaString* s) { kova_string_cat_str(s, kova_string_get_cstr(s) + 10); },
            "0123456789abcdefabcdef"},
        EditCase{
            "CatPrintf",
            "n=",
            [](KovaString* s) { kova_string_cat_printf(s, "%u/%u", 7u, 1234567u); },
            "n=7/1234567"},
        // The string's own text formatted into it, inline, growing onto the heap and moving
        // on the heap (the argument points into the block that growing frees).
        EditCase{
            "CatPrintfOwnTextInline",
            "abc",
            [](KovaString* s) { kova_string_cat_printf(s, "%s", kova_string_get_cstr(s)); },
            "abcabc"},
        EditCase{
            "CatPrintfOwnTextOnHeap",
            "0123456789abcdef",
            [](KovaString* s) { kova_string_cat_printf(s, "%s", kova_string_get_cstr(s)); },
            "0123456789abcdef0123456789abcdef"},
        EditCase{
            "PrintfOwnTextTwice",
            "0123456789abcdef",
            [](KovaString* s) {
                const char* own = kova_string_get_cstr(s);
                kova_string_printf(s, "<%s|%s>", own, own);
            },
            "<0123456789abcdef|0123456789abcdef>"},
        EditCase{
            "PushBack",
            "abcdef",
            [](KovaString* s) {
                kova_string_push_back(s, 'g');
                kova_string_push_back(s, 'h');
            },
            "abcdefgh"},
        EditCase{
            "PushBackNul",
            "ab",
            [](KovaString* s) { kova_string_push_back(s, '\0'); },
            std::string("ab\0", 3)},
        EditCase{"LeftShorter", "abcdef", [](KovaString* s) { kova_string_left(s, 2); }, "ab"},
        EditCase{"LeftBeyond", "abc", [](KovaString* s) { kova_string_left(s, 10); }, "abc"},
        EditCase{"RightShorter", "abcdef", [](KovaString* s) { kova_string_right(s, 2); }, "cdef"},
        EditCase{"RightAll", "abc", [](KovaString* s) { kova_string_right(s, 3); }, ""},
        EditCase{"RightBeyond", "abc", [](KovaString* s) { kova_string_right(s, 9); }, ""},
        EditCase{
            "TrimBothEnds",
            " \t\r\nvalue \n",
            [](KovaString* s) { kova_string_trim(s, " \t\r\n"); },
            "value"},
        EditCase{
            "TrimInnerKept", "xxa xbxx", [](KovaString* s) { kova_string_trim(s, "x"); }, "a xb"},
        EditCase{"TrimEverything", "    ", [](KovaString* s) { kova_string_trim(s, " "); }, ""},
        EditCase{
            "ReplaceAtMiddle",
            "hello world",
            [](KovaString* s) { kova_string_replace_at(s, 6, 5, "there, friend"); },
            "hello there, friend"},
        EditCase{
            "ReplaceAtShrinks",
            "hello world",
            [](KovaString* s) { kova_string_replace_at(s, 0, 6, ""); },
            "world"},
        EditCase{
            "ReplaceAtEnd",
            "abc",
            [](KovaString* s) { kova_string_replace_at(s, 3, 0, "def"); },
            "abcdef"},
        EditCase{
            "ReplaceAtClampsLength",
            "abcdef",
            [](KovaString* s) { kova_string_replace_at(s, 4, 100, "XY"); },
            "abcdXY"},
        EditCase{
            "ReplaceAtWithOwnText",
            "abc",
            [](KovaString* s) { kova_string_replace_at(s, 1, 1, kova_string_get_cstr(s)); },
            "aabcc"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST(KovaString, AllocatorsAndQueries) {
    std::string printed, empty_text;
    bool empty_is_empty = false, printed_is_empty = true;
    char third = 0;
    run_on_board([&] {
        KovaString* e = kova_string_alloc();
        empty_text = kova_string_get_cstr(e);
        empty_is_empty = kova_string_empty(e);
        KovaString* p = kova_string_alloc_printf("%s:%lu", "tick", 4294967295ul);
        printed = text_of(p);
        printed_is_empty = kova_string_empty(p);
        third = kova_string_get_char(p, 2);
        kova_string_free(e);
        kova_string_free(p);
    });
    EXPECT_EQ(empty_text, "");
    EXPECT_TRUE(empty_is_empty);
    EXPECT_EQ(printed, "tick:4294967295");
    EXPECT_FALSE(printed_is_empty);
    EXPECT_EQ(third, 'c');
}

TEST(KovaString, ComparisonsHaveTheSignOfStrcmp) {
    std::vector<int> signs;
    std::vector<bool> affixes;
    run_on_board([&] {
        KovaString* a = kova_string_alloc_set_str("apple");
        KovaString* b = kova_string_alloc_set_str("apricot");
        auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
        signs = {
            sign(kova_string_cmp(a, b)),
            sign(kova_string_cmp(b, a)),
            sign(kova_string_cmp(a, a)),
            sign(kova_string_cmp_str(a, "apple")),
            sign(kova_string_cmp_str(a, "apples")),
            sign(kova_string_cmp_str(a, "")),
        };
        affixes = {
            kova_string_start_with_str(b, "apr"),
            kova_string_start_with_str(b, "apricots"),
            kova_string_start_with_str(b, ""),
            kova_string_end_with_str(b, "cot"),
            kova_string_end_with_str(b, "xapricot"),
            kova_string_end_with_str(a, "apple"),
        };
        kova_string_free(a);
        kova_string_free(b);
    });
    EXPECT_EQ(signs, (std::vector<int>{-1, 1, 0, 0, -1, 1}));
    EXPECT_EQ(affixes, (std::vector<bool>{true, false, true, true, false, true}));
}

TEST(KovaString, SearchesFromAStartPosition) {
    std::vector<size_t> found;
    run_on_board([&] {
        KovaString* s = kova_string_alloc_set_str("/ext/dir/file.txt");
        found = {
            kova_string_search_str(s, "/", 0),
            kova_string_search_str(s, "/", 1),
            kova_string_search_str(s, "file", 0),
            kova_string_search_str(s, "file", 10),
            kova_string_search_str(s, "", 5),
            kova_string_search_str(s, "txt", 14),
            kova_string_search_str(s, "txt!", 0),
            kova_string_search_char(s, 'e', 0),
            kova_string_search_char(s, 'e', 3),
            kova_string_search_char(s, 'q', 0),
            kova_string_search_char(s, 't', 17),
            kova_string_search_rchar(s, '/', 0),
            kova_string_search_rchar(s, '/', 9),
            kova_string_search_rchar(s, 'e', 13),
            kova_string_search_rchar(s, 'x', 0),
        };
        kova_string_free(s);
    });
    const size_t none = KovaStringFailure;
    EXPECT_EQ(
        found,
        (std::vector<size_t>{0, 4, 9, none, 5, 14, none, 1, 12, none, none, 8, none, none, 15}));
    EXPECT_EQ(none, (size_t)0xFFFFFFFFu);
}

// Each misuse must stop the system with the check message and the crash report.
struct MisuseCase {
    const char* name;
    std::function<void()> misuse;
};

class KovaStringMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(KovaStringMisuse, StopsTheSystem) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(board.run(GetParam().misuse), sim::RunResult::Halted) << board.log();
    EXPECT_NE(board.log().find("[CRASH][Test] kova_check failed"), std::string::npos)
        << board.log();
}

KovaString* abc() {
    return kova_string_alloc_set_str("abc");
}

INSTANTIATE_TEST_SUITE_P(
    Misuse,
    KovaStringMisuse,
    ::testing::Values(
        MisuseCase{"NullSize", [] { kova_string_size(nullptr); }},
        MisuseCase{"NullFree", [] { kova_string_free(nullptr); }},
        MisuseCase{"NullCstr", [] { kova_string_get_cstr(nullptr); }},
        MisuseCase{"NullCat", [] { kova_string_cat(abc(), nullptr); }},
        MisuseCase{"NullSetStr", [] { kova_string_set_str(abc(), nullptr); }},
        MisuseCase{"NullAllocSetStr", [] { kova_string_alloc_set_str(nullptr); }},
        MisuseCase{"NullTrimList", [] { kova_string_trim(abc(), nullptr); }},
        MisuseCase{"GetCharAtLength", [] { kova_string_get_char(abc(), 3); }},
        MisuseCase{"GetCharBeyond", [] { kova_string_get_char(abc(), 100); }},
        MisuseCase{"SearchStrStartAbove", [] { kova_string_search_str(abc(), "a", 4); }},
        MisuseCase{"SearchCharStartAbove", [] { kova_string_search_char(abc(), 'a', 4); }},
        MisuseCase{"SearchRcharStartAbove", [] { kova_string_search_rchar(abc(), 'a', 4); }},
        MisuseCase{"ReplaceAtAbove", [] { kova_string_replace_at(abc(), 4, 0, "x"); }}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

} // namespace
