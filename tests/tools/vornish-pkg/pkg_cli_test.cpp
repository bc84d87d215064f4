// vornish-pkg under the mistakes people make: packages the device would only apply in part, what
// a package holds as `info` tells it,
// installs of packages or cards that are not sound, outputs it would overwrite, command lines
// that cannot run, and Ctrl-C in the middle of a check.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "child_io.h"
#include "pkg_test_support.h"

namespace fs = std::filesystem;
using namespace pkg_test;

namespace {

class PkgCli : public ScratchTest {
  protected:
    fs::path make_card() {
        fs::path image = dir() / "card.img";
        Result made = run(quote(VORNISH_CARD_EXE) + " create " + quote(image) + " --size 400M");
        EXPECT_EQ(made.status, 0) << made.out;
        return image;
    }
};

TEST_F(PkgCli, BuildRefusesWhatTheDeviceWouldApplyInPart) {
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    write_file(dir() / "ram.bin", random_bytes(100, 2));
    Result outside =
        pkg("build " + quote(dir() / "a") + " --stage " + quote(dir() / "stage.bin") + " --dfu " +
            quote(dir() / "ram.bin") + "@0x20000000");
    EXPECT_EQ(outside.status, 1) << outside.out;
    EXPECT_NE(outside.out.find("outside the flash, which the device skips"), std::string::npos)
        << outside.out;
    EXPECT_FALSE(fs::exists(dir() / "a"));
    Result nothing = pkg("build " + quote(dir() / "b") + " --stage " + quote(dir() / "stage.bin"));
    EXPECT_EQ(nothing.status, 1) << nothing.out;
    EXPECT_NE(nothing.out.find("would update nothing"), std::string::npos) << nothing.out;
    EXPECT_FALSE(fs::exists(dir() / "b"));
}

std::string crc_hex(const std::vector<uint8_t>& data) {
    char text[16];
    std::snprintf(
        text, sizeof(text), "0x%08lX", crc32(0, data.data(), static_cast<uInt>(data.size())));
    return text;
}

TEST_F(PkgCli, InfoTellsWhatAPackageHolds) {
    const std::vector<uint8_t> stage = random_bytes(3000, 1), radio = random_bytes(700, 2);
    write_file(dir() / "stage.bin", stage);
    write_file(dir() / "nwp.rps", radio);
    write_file(dir() / "fw.bin", random_bytes(5000, 3));
    ASSERT_EQ(
        pkg("build " + quote(dir() / "p") + " --stage " + quote(dir() / "stage.bin") + " --dfu " +
            quote(dir() / "fw.bin") + "@0x08000000 --radio " + quote(dir() / "nwp.rps") +
            " --target 9 --name \"rel 1.4\"")
            .status,
        0);
    write_text(dir() / "p/notes.txt", "left over");
    std::vector<uint8_t> dfu = read_file(dir() / "p/firmware.dfu");
    dfu.resize(dfu.size() - 4);

    Result info = pkg("info " + quote(dir() / "p"));
    EXPECT_EQ(info.status, 0) << info.out;
    // Each file's line: its fields in order, whatever the column widths.
    const std::vector<std::vector<std::string>> lines = {
        {"manifest: version 1, target 9, name \"rel 1.4\""},
        {"groups: Firmware, 917Radio\n"},
        {"updater_stage",
         "updater.bin",
         " 3000 ",
         crc_hex(stage) + " (manifest: " + crc_hex(stage) + ")"},
        {"updater_dfu", "firmware.dfu", crc_hex(dfu) + " without its DFU checksum, which holds"},
        {"updater_sil_radio_fw", "radio_fw.rps", " 700 ", crc_hex(radio)},
        {"notes.txt", " 9 ", "not named by the manifest"},
    };
    for (const std::vector<std::string>& fields : lines) {
        size_t at = info.out.find(fields[0]);
        ASSERT_NE(at, std::string::npos) << fields[0] << "\n" << info.out;
        std::string line = info.out.substr(at, info.out.find('\n', at) + 1 - at);
        size_t from = 0;
        for (const std::string& field : fields) {
            from = line.find(field, from);
            EXPECT_NE(from, std::string::npos) << field << " in " << line;
        }
    }
    EXPECT_EQ(info.out.find("updater_sil_fw"), std::string::npos) << "no application image";

    fs::remove(dir() / "p/radio_fw.rps");
    Result missing = pkg("info " + quote(dir() / "p"));
    EXPECT_EQ(missing.status, 1) << missing.out;
    EXPECT_NE(missing.out.find("radio_fw.rps"), std::string::npos);
    EXPECT_NE(missing.out.find("missing"), std::string::npos) << missing.out;

    write_text(dir() / "p/update.json", "{\"version\": 1,");
    Result broken = pkg("info " + quote(dir() / "p"));
    EXPECT_EQ(broken.status, 1) << broken.out;
    EXPECT_NE(broken.out.find("update.json is not a JSON object"), std::string::npos) << broken.out;
}

TEST_F(PkgCli, BuiltFolderFollowsTheUmask) {
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    mode_t old = umask(022);
    Result built =
        pkg("build " + quote(dir() / "p") + " --stage " + quote(dir() / "stage.bin") + " --radio " +
            quote(dir() / "stage.bin"));
    umask(old);
    ASSERT_EQ(built.status, 0) << built.out;
    EXPECT_EQ(fs::status(dir() / "p").permissions() & fs::perms::all, (fs::perms)0755);
}

TEST_F(PkgCli, CompressKeepsAnExistingOutput) {
    write_file(dir() / "in.bin", random_bytes(1000, 1));
    write_text(dir() / "out.hsds", "kept");
    Result result = pkg("compress " + quote(dir() / "in.bin") + " " + quote(dir() / "out.hsds"));
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("exists"), std::string::npos) << result.out;
    EXPECT_EQ(read_file(dir() / "out.hsds"), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
}

TEST_F(PkgCli, InstallRefusesAPackageThatFailsVerifyUnlessForced) {
    fs::path package = build_full_package("rel");
    std::string manifest = "update.json";
    std::vector<uint8_t> json = read_file(package / manifest);
    std::string text(json.begin(), json.end());
    size_t at = text.find("\"target\":");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, text.find_first_of(",}", at) - at, "\"target\": 3");
    write_text(package / manifest, text);
    fs::path image = make_card();
    Result refused = pkg("install " + quote(image) + " " + quote(package));
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("fails verify"), std::string::npos) << refused.out;
    Result listing = run(quote(VORNISH_CARD_EXE) + " ls " + quote(image));
    EXPECT_EQ(listing.out, "") << "a refused package reached the card";
    Result forced = pkg("install --force " + quote(image) + " " + quote(package));
    EXPECT_EQ(forced.status, 0) << forced.out;
}

TEST_F(PkgCli, InstallOnSomethingThatIsNotACardSaysSoOnce) {
    fs::path package = build_full_package("rel");
    write_text(dir() / "text.img", "not a card\n");
    Result result = pkg("install " + quote(dir() / "text.img") + " " + quote(package));
    EXPECT_EQ(result.status, 1) << result.out;
    size_t first = result.out.find("not a card image");
    ASSERT_NE(first, std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("not a card image", first + 1), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("vornish-card:"), std::string::npos) << result.out;
}

struct UsageCase {
    const char* name;
    std::string args;
    int status;
    const char* shown;
};

class PkgUsage : public ScratchTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(PkgUsage, ExitStatusAndText) {
    Result result = pkg(GetParam().args);
    EXPECT_EQ(result.status, GetParam().status) << result.out;
    EXPECT_NE(result.out.find(GetParam().shown), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine,
    PkgUsage,
    testing::Values(
        UsageCase{"no_command", "", 2, "Usage:"},
        UsageCase{"unknown_command", "pack out", 2, "unknown command 'pack'"},
        UsageCase{"help_after_command", "build --help", 0, "--resources"},
        UsageCase{"help_command", "help install", 0, "--force"},
        UsageCase{"version", "--version", 0, "vornish-pkg "},
        UsageCase{"missing_argument", "install card.img", 2, "dir is required"},
        UsageCase{"bad_value", "build --target=x o --stage s", 2, "--target"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Ctrl-C while verify runs: the temporary card goes, and the status says it was interrupted.
TEST_F(PkgCli, InterruptedVerifyLeavesNoTemporaryCard) {
    write_file(dir() / "stage.bin", random_bytes(1000, 1));
    write_file(dir() / "res/big.bin", random_bytes(40 << 20, 2));
    ASSERT_EQ(
        pkg("build " + quote(dir() / "rel") + " --stage " + quote(dir() / "stage.bin") +
            " --resources " + quote(dir() / "res"))
            .status,
        0);
    fs::create_directories(dir() / "tmp");
    pid_t child = fork();
    if (child == 0) {
        setenv("TMPDIR", (dir() / "tmp").c_str(), 1);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(VORNISH_PKG_EXE, VORNISH_PKG_EXE, "verify", (dir() / "rel").c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_TRUE(test::wait_for_child_io(child, 8 << 20, &status))
        << "verify ended before it was cut";
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_TRUE(fs::is_empty(dir() / "tmp")) << "a temporary card image was left behind";
}

TEST_F(PkgCli, SimulatorTellsItsVersion) {
    Result result = run(quote(VORNISH_SIM_EXE) + " --version");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("vornish-sim "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(git "), std::string::npos) << result.out;
}

} // namespace
