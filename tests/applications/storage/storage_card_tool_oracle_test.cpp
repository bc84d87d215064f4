// vornish-card through its command line: the images it makes pass fsck.exfat, what it puts comes
// back identical, and what the device would refuse it refuses with a clear message.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "card_image.h"
#include "child_io.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using storage_test::run_command;

namespace {

class CardTool : public testing::Test {
  protected:
    void SetUp() override { image = (dir / "card.img").string(); }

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

    // Starts `vornish-card put IMAGE source /ext` as a child, its output thrown away.
    pid_t start_put(const fs::path& source) {
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(
                VORNISH_CARD,
                VORNISH_CARD,
                "put",
                image.c_str(),
                source.c_str(),
                "/ext",
                (char*)nullptr);
            _exit(127);
        }
        return child;
    }

    test::TempDir temp{"card_tool"};
    fs::path dir = temp.path();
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
    ASSERT_EQ(
        tool("put " + image + " " + (dir / "src/pkg").string() + " /ext/update -p", &output), 0)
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

// Another program holding the image: writers are refused, readers share.
TEST_F(CardTool, ImageInUseIsRefusedWithoutTouchingIt) {
    ASSERT_EQ(tool("create " + image + " --size 400M"), 0);
    write(dir / "f.txt", "x");
    int fd = open(image.c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::string output;
    EXPECT_EQ(tool("put " + image + " " + (dir / "f.txt").string() + " /ext", &output), 1);
    EXPECT_NE(output.find(image + ": in use by another program"), std::string::npos) << output;
    EXPECT_EQ(tool("ls " + image, &output), 1);
    flock(fd, LOCK_UN);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    EXPECT_EQ(tool("ls " + image, &output), 0) << output;
    EXPECT_EQ(tool("mkdir " + image + " /ext/a", &output), 1) << output;
    close(fd);
    EXPECT_EQ(tool("ls " + image, &output), 0);
    EXPECT_EQ(output, "") << "the refused writers wrote nothing";
}

// Reading commands open the image read-only and never change it.
TEST_F(CardTool, ReadingCommandsLeaveTheImageAsItWas) {
    ASSERT_EQ(tool("create " + image + " --size 400M"), 0);
    write(dir / "f.txt", "x");
    ASSERT_EQ(tool("put " + image + " " + (dir / "f.txt").string() + " /ext"), 0);
    std::string before, after, output;
    run_command("md5sum < " + image, &before);
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    fs::create_directories(dir / "out");
    EXPECT_EQ(tool("info " + image, &output), 0) << output;
    EXPECT_EQ(tool("ls " + image, &output), 0) << output;
    EXPECT_EQ(tool("get " + image + " /ext " + (dir / "out").string(), &output), 0) << output;
    EXPECT_TRUE(fs::exists(dir / "out/ext/f.txt")) << "get fetches a whole volume";
    if (geteuid() != 0) {
        EXPECT_EQ(tool("mkdir " + image + " /ext/a", &output), 1);
        EXPECT_NE(output.find(image + ": Permission denied"), std::string::npos) << output;
    }
    run_command("md5sum < " + image, &after);
    EXPECT_EQ(before, after);
}

// A tree the card cannot hold as it stands is refused whole, every offending path named.
TEST_F(CardTool, UnstorableTreeIsRefusedBeforeAnythingIsWritten) {
    ASSERT_EQ(tool("create " + image + " --size 400M"), 0);
    write(dir / "tree/A.TXT", "upper");
    write(dir / "tree/a.txt", "lower");
    write(dir / "tree/trailing dot.", "dot");
    write(dir / "tree/sub/ok.txt", "ok");
    write(dir / "tree/sub/what?.txt", "q");
    ASSERT_EQ(mkfifo((dir / "tree/fifo").c_str(), 0644), 0);
    std::string output;
    EXPECT_EQ(tool("put " + image + " " + (dir / "tree").string() + " /ext", &output), 1);
    for (const char* named : {"A.TXT and a.txt", "trailing dot.", "what?.txt", "a FIFO"})
        EXPECT_NE(output.find(named), std::string::npos) << named << "\n" << output;
    EXPECT_EQ(tool("ls " + image, &output), 0);
    EXPECT_EQ(output, "") << "nothing of the tree was written";
}

struct UsageCase {
    const char* name;
    std::string args; // IMG stands for the image
    int status;
    const char* shown;
};

class CardToolUsage : public CardTool, public testing::WithParamInterface<UsageCase> {};

TEST_P(CardToolUsage, ExitStatusAndText) {
    ASSERT_EQ(tool("create " + image + " --size 400M"), 0);
    std::string args = GetParam().args;
    for (size_t at; (at = args.find("IMG")) != std::string::npos;)
        args.replace(at, 3, image);
    std::string output;
    EXPECT_EQ(
        run_command("cd " + dir.string() + " && " + VORNISH_CARD + " " + args, &output),
        GetParam().status)
        << output;
    EXPECT_NE(output.find(GetParam().shown), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir / "--help")) << "a help request made a file";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine,
    CardToolUsage,
    testing::Values(
        UsageCase{"no_size", "create x.img", 2, "--size is required"},
        UsageCase{"bad_size", "create x.img --size 1X", 2, "is not a size"},
        UsageCase{"unknown_command", "frob IMG", 2, "unknown command 'frob'"},
        UsageCase{"help_after_command", "create --help --size 1G", 0, "vornish-card create"},
        UsageCase{"help_command", "help put", 0, "--force"},
        UsageCase{"version", "--version", 0, "vornish-card "},
        UsageCase{"option_after_arguments", "ls IMG --log /ext", 0, "[KovaHalSDMMC]"},
        UsageCase{"option_equals_value", "create y.img --size=300M", 0, "/ext:  exFAT"},
        UsageCase{"missing_parent", "mkdir IMG /ext/a/b", 1, "no folder /ext/a"},
        UsageCase{"not_a_card", "ls /dev/null", 1, "not a regular file"},
        UsageCase{"unknown_option", "ls IMG --frob", 2, "--frob"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(CardTool, NotACardImageIsNamedSo) {
    std::string output;
    write(dir / "text.img", "hello\n");
    EXPECT_EQ(tool("info " + (dir / "text.img").string(), &output), 1);
    EXPECT_NE(output.find("not a card image"), std::string::npos) << output;
}

// get: a host file is replaced only with --force; a file that exists is never cut.
TEST_F(CardTool, GetKeepsHostFilesUnlessForced) {
    ASSERT_EQ(tool("create " + image + " --size 400M"), 0);
    write(dir / "f.txt", "card");
    ASSERT_EQ(tool("put " + image + " " + (dir / "f.txt").string() + " /ext"), 0);
    write(dir / "out/f.txt", "host file");
    std::string output;
    EXPECT_EQ(tool("get " + image + " /ext/f.txt " + (dir / "out").string(), &output), 1);
    EXPECT_NE(output.find("exists (--force replaces it)"), std::string::npos) << output;
    std::ifstream kept(dir / "out/f.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "host file");
    EXPECT_EQ(tool("get -f " + image + " /ext/f.txt " + (dir / "out").string(), &output), 0);
    std::ifstream replaced(dir / "out/f.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "card");
    EXPECT_EQ(tool("put " + image + " " + (dir / "f.txt").string() + " /ext", &output), 1);
    EXPECT_NE(output.find("/ext/f.txt exists (--force replaces it)"), std::string::npos);
}

// Ctrl-C during a put: the file in progress is removed, its clusters freed, and fsck finds the
// volume clean with all its space.
TEST_F(CardTool, InterruptedPutLeavesNoFileAndNoLostSpace) {
    ASSERT_EQ(tool("create " + image + " --size 400M"), 0);
    std::string before;
    ASSERT_EQ(tool("info " + image, &before), 0);
    {
        std::ofstream big(dir / "big.bin", std::ios::binary);
        std::string block(1 << 20, 'b');
        for (int i = 0; i < 120; i++)
            big << block;
    }
    pid_t child = start_put(dir / "big.bin");
    int status = 0;
    ASSERT_TRUE(test::wait_for_child_io(child, 16 << 20, &status)) << "put ended before it was cut";
    kill(child, SIGINT);
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::string output;
    ASSERT_EQ(tool("ls " + image, &output), 0);
    EXPECT_EQ(output, "");
    std::string after;
    ASSERT_EQ(tool("info " + image, &after), 0);
    EXPECT_EQ(before, after) << "the free space came back";
    std::string part = (dir / "p").string();
    ASSERT_EQ(
        run_command("dd if=" + image + " of=" + part + " bs=1M skip=257 conv=sparse status=none"),
        0);
    EXPECT_EQ(run_command("fsck.exfat -n " + part, &output), 0) << output;
}

// A put killed at any moment (kill -9, out of memory) leaves the image as a power cut at that
// moment leaves a card: fsck finds the volume clean and every file that has its whole size holds
// what was put, never zeros where its last clusters did not arrive.
TEST_F(CardTool, KilledPutNeverLeavesAWholeSizedFileWithWrongContent) {
    ASSERT_EQ(tool("create " + image + " --size 400M"), 0);
    std::string blank = (dir / "blank.img").string();
    // Copies keep the image sparse: a plain copy would write all of it each time.
    auto copy_image = [](const std::string& from, const std::string& to) {
        return run_command("cp --sparse=always " + from + " " + to);
    };
    ASSERT_EQ(copy_image(image, blank), 0);
    std::map<std::string, std::string> sources;
    for (int n = 0; n < 120; n++) {
        std::string name = "tree/d" + std::to_string(n % 6) + "/f" + std::to_string(n) + ".bin";
        std::string content((size_t)(700 + (n * 7919) % 60000), '\0');
        for (size_t i = 0; i < content.size(); i++)
            content[i] = (char)(1 + (i * 131 + (size_t)n * 17) % 251); // never zero
        write(dir / name, content);
        sources[name] = content;
    }
    // How much a whole put moves through its files, as the kill points' scale.
    pid_t whole = start_put(dir / "tree");
    int64_t moved = 0;
    int status = 0;
    while (waitpid(whole, &status, WNOHANG) != whole)
        moved = std::max(moved, test::child_io_bytes(whole));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(moved, 0);
    const int kPoints = 16;
    int killed = 0;
    for (int point = 1; point <= kPoints; point++) {
        ASSERT_EQ(copy_image(blank, image), 0);
        pid_t child = start_put(dir / "tree");
        if (!test::wait_for_child_io(child, moved * point / (kPoints + 1), &status))
            continue; // it finished first: nothing to judge at this point
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        killed++;
        std::string output, part = (dir / "p").string();
        ASSERT_EQ(
            run_command(
                "dd if=" + image + " of=" + part + " bs=1M skip=257 conv=sparse status=none"),
            0);
        EXPECT_EQ(run_command("fsck.exfat -n " + part, &output), 0) << "point " << point << output;
        fs::remove(part);
        fs::path out = dir / ("out" + std::to_string(point));
        fs::create_directories(out);
        tool("get " + image + " /ext " + out.string(), &output);
        for (const auto& [name, content] : sources) {
            fs::path fetched = out / "ext" / name;
            if (!fs::exists(fetched) || fs::file_size(fetched) != content.size())
                continue;
            std::ifstream in(fetched, std::ios::binary);
            EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content)
                << "point " << point << ": " << name << " has its size but not its content";
        }
        fs::remove_all(out);
    }
    EXPECT_GT(killed, kPoints / 2) << "too few puts were cut to judge";
}

// vornish-sim refuses memory files it would cut or could not save, before it runs.
TEST_F(CardTool, SimulatorRefusesMemoryFilesItWouldSpoil) {
    {
        std::ofstream big(dir / "big.bin", std::ios::binary);
        big << std::string(4 << 20, 'k');
    }
    std::string output;
    EXPECT_EQ(
        run_command(std::string(VORNISH_SIM) + " --bkpsram " + (dir / "big.bin").string(), &output),
        2);
    EXPECT_NE(output.find("refusing to cut it"), std::string::npos) << output;
    EXPECT_EQ(fs::file_size(dir / "big.bin"), 4u << 20);
    EXPECT_EQ(run_command(std::string(VORNISH_SIM) + " --flash " + dir.string(), &output), 2);
    EXPECT_NE(output.find("is a folder"), std::string::npos) << output;
    EXPECT_EQ(
        run_command(std::string(VORNISH_SIM) + " --card " + (dir / "none.img").string(), &output),
        2);
    EXPECT_NE(output.find("no such card image"), std::string::npos) << output;
}

// put keeps the host files' times, ls -l shows them, get gives them back; fsck accepts the
// entries so changed.
TEST_F(CardTool, ModificationTimesTravelBothWays) {
    ASSERT_EQ(tool("create " + image + " --size 400M"), 0);
    write(dir / "t/a.txt", "a");
    write(dir / "t/sub/b.txt", "b");
    ASSERT_EQ(run_command("touch -d '2021-03-04 05:06:07 UTC' " + (dir / "t/a.txt").string()), 0);
    ASSERT_EQ(
        run_command("touch -d '2019-01-02 03:04:06 UTC' " + (dir / "t/sub/b.txt").string()), 0);
    std::string output;
    ASSERT_EQ(tool("put " + image + " " + (dir / "t").string() + " /ext", &output), 0) << output;
    ASSERT_EQ(tool("ls -l " + image + " /ext/t", &output), 0) << output;
    EXPECT_NE(output.find("2021-03-04 05:06:07 a.txt"), std::string::npos) << output;
    fs::create_directories(dir / "out");
    ASSERT_EQ(tool("get " + image + " /ext/t " + (dir / "out").string(), &output), 0) << output;
    struct stat a {
    }, b{};
    ASSERT_EQ(stat((dir / "out/t/a.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "out/t/sub/b.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_mtime, 1614834367);
    EXPECT_EQ(b.st_mtime, 1546398246);
    std::string part = (dir / "p").string();
    ASSERT_EQ(
        run_command("dd if=" + image + " of=" + part + " bs=1M skip=257 conv=sparse status=none"),
        0);
    EXPECT_EQ(run_command("fsck.exfat -n " + part, &output), 0) << output;
}

// Progress goes to a terminal's standard error only; results come one line per file.
TEST_F(CardTool, ProgressOnATerminalOnly) {
    ASSERT_EQ(tool("create " + image + " --size 400M"), 0);
    write(dir / "t/a.bin", std::string(3 << 20, 'a'));
    write(dir / "t/b.bin", "b");
    std::string piped, terminal;
    ASSERT_EQ(tool("put " + image + " " + (dir / "t").string() + " /ext", &piped), 0) << piped;
    EXPECT_EQ(piped.find("MiB/s"), std::string::npos) << piped;
    EXPECT_EQ(piped.find('\r'), std::string::npos) << piped;
    fs::create_directories(dir / "out");
    ASSERT_EQ(
        run_command(
            "script -qec \"" + std::string(VORNISH_CARD) + " get " + image + " /ext/t " +
                (dir / "out").string() + "\" /dev/null",
            &terminal),
        0)
        << terminal;
    EXPECT_NE(terminal.find("get: 3.0 of 3.0 MiB, 2 of 2 files"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("/ext/t/b.bin -> "), std::string::npos) << terminal;
}

} // namespace
