// The pieces every host tool shares: suggested command lines a user can paste safely, and card
// images that are not one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "card_image.h"
#include "cli.h"

namespace fs = std::filesystem;

namespace {

TEST(CliShellWord, NeverReadAsAnOptionAndQuotedWhenNeeded) {
    const std::pair<const char*, const char*> cases[] = {
        {"card.img", "card.img"},
        {"out/card-1.img", "out/card-1.img"},
        {"--help", "./--help"},
        {"-x.img", "./-x.img"},
        {"a b.img", "'a b.img'"},
        {"it's.img", "'it'\\''s.img'"},
        {"-a b", "'./-a b'"},
        {"$(rm -rf ~)", "'$(rm -rf ~)'"},
    };
    for (auto [path, word] : cases)
        EXPECT_EQ(host_tool::cli_shell_word(path), word) << path;
}

TEST(CardImage, RefusesWhatIsNotACardWithItsPath) {
    fs::path dir = fs::temp_directory_path() / ("host_tool_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "empty.img").close();
    std::ofstream(dir / "text.img") << "hello\n";
    const std::pair<fs::path, const char*> cases[] = {
        {dir / "empty.img", "not a card image (the file is empty)"},
        {dir / "text.img", "not a card image"},
        {dir, "is a folder, not a card image"},
        {dir / "none.img", "no such card image"},
    };
    for (auto [path, reason] : cases) {
        try {
            host_tool::CardImage image(path.string(), host_tool::CardImageAccess::ReadOnly);
            ADD_FAILURE() << path << " was taken for a card";
        } catch (const host_tool::CardImageError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(path.string() + ": ", 0), 0u) << error.what();
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
    fs::remove_all(dir);
}

} // namespace
