// vornish-card through its command line: the images it makes pass fsck.exfat, what it puts comes
// back identical, and what the device would refuse it refuses with a clear message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "card_image.h"

namespace fs = std::filesystem;
using storage_test::run_command;

namespace {

class CardTool : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("card_tool_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        image = (dir / "card.img").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool; returns its exit status, with what it printed in *output.
    int tool(const std::string& args, std::string* output = nullptr) {
        std::string text;
        int status = run_command(std::string(VORNISH_CARD) + " " + args, &text);
        if (output)
            *output = text;
        return status;
    }

    void write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    fs::path dir;
    std::string image;
};

TEST_F(CardTool, CreatesACardWhoseVolumesFsckAccepts) {
    std::string output;
    ASSERT_EQ(tool("create " + image + " --size 1G", &output), 0) << output;
    EXPECT_NE(output.find("/bkp:  exFAT"), std::string::npos) << output;
    EXPECT_NE(output.find("/ext:  exFAT"), std::string::npos) << output;
    EXPECT_EQ(fs::file_size(image), 1ull << 30);
    // Partition 1 starts at 1 MiB and holds 0x80000 sectors; partition 2 follows at 257 MiB.
    std::string part = (dir / "p").string();
    for (auto [skip_mib, count_mib] : {std::pair{1, 256}, std::pair{257, 767}}) {
        ASSERT_EQ(
            run_command(
                "dd if=" + image + " of=" + part + " bs=1M skip=" + std::to_string(skip_mib) +
                " count=" + std::to_string(count_mib) + " conv=sparse status=none"),
            0);
        EXPECT_EQ(run_command("fsck.exfat -n " + part, &output), 0) << output;
    }
}

TEST_F(CardTool, PutAndGetRoundTripAFolderTree) {
    ASSERT_EQ(tool("create " + image + " --size 1G"), 0);
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 31 + i / 4099);
    write(dir / "src/pkg/readme.txt", "update package\n");
    write(dir / "src/pkg/firmware/image.dfu", big);
    write(dir / "src/pkg/empty.bin", "");
    write(dir / "src/pkg/a folder with a long name/deep/x.json", "{\"a\":1}");
    std::string output;
    ASSERT_EQ(tool("put " + image + " " + (dir / "src/pkg").string() + " /ext/update -p", &output), 0)
        << output;
    ASSERT_EQ(tool("ls " + image + " /ext/update/pkg", &output), 0) << output;
    EXPECT_NE(output.find("readme.txt"), std::string::npos);
    EXPECT_NE(output.find("firmware/"), std::string::npos);
    fs::create_directories(dir / "out");
    ASSERT_EQ(tool("get " + image + " /ext/update/pkg " + (dir / "out").string(), &output), 0)
        << output;
    EXPECT_EQ(
        run_command(
            "diff -r " + (dir / "src/pkg").string() + " " + (dir / "out/pkg").string(), &output),
        0)
        << output;
    ASSERT_EQ(tool("rm " + image + " -r /ext/update", &output), 0) << output;
    ASSERT_EQ(tool("ls " + image + " /ext", &output), 0);
    EXPECT_EQ(output, "");
}

struct RefusalCase {
    const char* name;
    std::string args;
    const char* message;
};

class CardToolRefusals : public CardTool, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CardToolRefusals, ExplainAndFail) {
    ASSERT_EQ(tool("create " + image + " --size 1G"), 0);
    write(dir / "src.txt", "x");
    write(dir / "tree/file.txt", "y");
    fs::create_directory_symlink("..", dir / "tree/loop");
    ASSERT_EQ(tool("mkdir " + image + " -p /ext/full/of"), 0);
    ASSERT_EQ(tool("put " + image + " " + (dir / "src.txt").string() + " /ext/full/of"), 0);
    std::string args = GetParam().args; // IMG, SRC and TREE stand for the paths above
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"IMG", image},
          {"SRC", (dir / "src.txt").string()},
          {"TREE", (dir / "tree").string()}}) {
        for (size_t at; (at = args.find(key)) != std::string::npos;)
            args.replace(at, key.size(), value);
    }
    std::string output;
    EXPECT_EQ(tool(args, &output), 1);
    EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    CardToolRefusals,
    testing::Values(
        RefusalCase{"missing_image", "ls /nonexistent/card.img", "no such card image"},
        RefusalCase{"outside", "ls IMG /data", "is outside /ext and /bkp"},
        RefusalCase{"dot_dot", "put IMG SRC /ext/../bkp", "are not allowed"},
        RefusalCase{"read_only_backup", "put IMG SRC /bkp", "/bkp is read-only"},
        RefusalCase{"not_empty", "rm IMG /ext/full", "not empty"},
        RefusalCase{"missing", "get IMG /ext/none .", "file/dir not exist"},
        RefusalCase{"exists", "create IMG --size 1G", "exists already"},
        RefusalCase{"link_in_tree", "put IMG TREE /ext", "a symbolic link"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(CardTool, FullVolumeFailsAndKeepsWhatIsThere) {
    ASSERT_EQ(tool("create " + image + " --size 300M"), 0);
    std::string kept(5 * 1024 * 1024, 'k'), huge(60 * 1024 * 1024, 'h');
    write(dir / "kept.bin", kept);
    write(dir / "huge.bin", huge);
    ASSERT_EQ(tool("put " + image + " " + (dir / "kept.bin").string() + " /ext"), 0);
    std::string output;
    EXPECT_EQ(tool("put " + image + " " + (dir / "huge.bin").string() + " /ext", &output), 1);
    EXPECT_NE(output.find("/ext is full"), std::string::npos) << output;
    ASSERT_EQ(tool("ls " + image + " /ext", &output), 0);
    EXPECT_NE(output.find("kept.bin"), std::string::npos);
    EXPECT_EQ(output.find("huge.bin"), std::string::npos) << "a partial copy is left behind";
    fs::create_directories(dir / "out");
    ASSERT_EQ(tool("get " + image + " /ext/kept.bin " + (dir / "out").string()), 0);
    EXPECT_EQ(
        run_command("cmp " + (dir / "kept.bin").string() + " " + (dir / "out/kept.bin").string()),
        0);
    std::string part = (dir / "p").string();
    ASSERT_EQ(
        run_command("dd if=" + image + " of=" + part + " bs=1M skip=257 conv=sparse status=none"),
        0);
    EXPECT_EQ(run_command("fsck.exfat -n " + part, &output), 0) << output;
}

} // namespace
