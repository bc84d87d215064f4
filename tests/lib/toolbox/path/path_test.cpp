// The path helpers on KovaString: clean-up, folder of a path, appending and joining.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <toolbox/path/path.h>

#include "firmware_harness.h"

namespace {

struct Case {
    const char* input;
    const char* suffix; // unused by clean-up and dirname
    const char* expected;
};

enum Operation { Cleanup, Dirname, Append, Concat };

// Runs every case of the table through one operation on a board; returns the results.
std::vector<std::string> run_cases(Operation operation, const std::vector<Case>& cases) {
    std::vector<std::string> results;
    test::Board board;
    sim::RunResult result = board.run([&] {
        KovaString* out = kova_string_alloc();
        for (const Case& c : cases) {
            switch (operation) {
            case Cleanup:
                kova_string_set_str(out, c.input);
                path_cleanup(out);
                break;
            case Dirname:
                // A stale value in the output must be replaced, not extended.
                kova_string_set_str(out, "stale");
                path_extract_dirname(c.input, out);
                break;
            case Append:
                kova_string_set_str(out, c.input);
                path_append(out, c.suffix);
                break;
            case Concat:
                kova_string_set_str(out, "stale");
                path_concat(c.input, c.suffix, out);
                break;
            }
            results.push_back(kova_string_get_cstr(out));
        }
        kova_string_free(out);
    });
    EXPECT_EQ(result, sim::RunResult::Condition) << board.log();
    return results;
}

void expect_cases(Operation operation, const std::vector<Case>& cases) {
    std::vector<std::string> results = run_cases(operation, cases);
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(results[i], cases[i].expected)
            << "input \"" << cases[i].input << "\", suffix \""
            << (cases[i].suffix ? cases[i].suffix : "") << "\"";
    }
}

TEST(Path, Cleanup) {
    expect_cases(
        Cleanup,
        {
            {"/ext/a", nullptr, "/ext/a"},
            {"/ext/a/", nullptr, "/ext/a"},
            {"/ext/a///", nullptr, "/ext/a"},
            {" \t/ext/a/\r\n", nullptr, "/ext/a"},
            // Blanks go before the slashes, so a blank between slashes and the end stops there.
            {"/ext/a/ /", nullptr, "/ext/a/ "},
            {"/", nullptr, ""},
            {"", nullptr, ""},
            {"\n", nullptr, ""},
            {"  a b  ", nullptr, "a b"},
        });
}

TEST(Path, ExtractDirname) {
    expect_cases(
        Dirname,
        {
            {"/ext/a/b.json", nullptr, "/ext/a"},
            {"/ext/update/pkg/update.json", nullptr, "/ext/update/pkg"},
            {"b.json", nullptr, "b.json"},
            {"/ext/a/", nullptr, "/ext"},
            {"/ext", nullptr, ""},
            {" /ext/a/b.json\n", nullptr, "/ext/a"},
            {"", nullptr, ""},
        });
}

TEST(Path, Append) {
    expect_cases(
        Append,
        {
            {"/ext/pkg", "firmware.dfu", "/ext/pkg/firmware.dfu"},
            {"/ext/pkg", "/firmware.dfu/", "/ext/pkg/firmware.dfu"},
            {"/ext/pkg/", "//x//", "/ext/pkg/x"},
            {"/ext/pkg\n", " \tsub/file.bin\r\n", "/ext/pkg/sub/file.bin"},
            {"/ext/pkg", "a/b/c", "/ext/pkg/a/b/c"},
            {"/ext/pkg", "", "/ext/pkg/"},
            {"", "name", "/name"},
        });
}

TEST(Path, Concat) {
    expect_cases(
        Concat,
        {
            {"/ext/update/pkg", "firmware.dfu", "/ext/update/pkg/firmware.dfu"},
            {"/ext/update/pkg/", "/firmware.dfu/", "/ext/update/pkg/firmware.dfu"},
            {"/ext/a long folder name beyond the inline buffer",
             "f",
             "/ext/a long folder name beyond the inline buffer/f"},
        });
}

TEST(Path, ANullSuffixStopsTheSystem) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    sim::RunResult result = board.run([] {
        KovaString* path = kova_string_alloc_set_str("/ext");
        path_append(path, nullptr);
    });
    EXPECT_EQ(result, sim::RunResult::Halted);
    EXPECT_NE(board.log().find("kova_check failed"), std::string::npos);
}

} // namespace
