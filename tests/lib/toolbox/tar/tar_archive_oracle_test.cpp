// Archives written by GNU tar and Python's tarfile, plain and in the compressed container,
// unpack onto the card exactly as `tar -x` unpacks them on the host (the card read back with
// mtools); links and FIFOs are left out with their warning.
#include <gtest/gtest.h>

#include <filesystem>

#include <toolbox/tar/tar_archive.h>

#include "storage_fixture.h"
#include "temp_dir.h"
#include "support/tar_support.h"

namespace fs = std::filesystem;
using namespace tar_test;
using storage_test::run_command;

namespace {

class TarOracle : public testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir / "src"); }

    void shell(const std::string& command) {
        std::string output;
        ASSERT_EQ(run_command(command, &output), 0) << command << "\n" << output;
    }

    // A tree with files of sizes around the record and copy-buffer boundaries, nested and
    // empty folders, and a path long enough that ustar keeps its start in the prefix field.
    void make_tree() {
        fs::path root = dir / "src" / "res";
        std::string deep = "a_rather_long_folder_name_for_the_prefix_field/"
                           "another_folder_name_that_is_long_as_well/third_level_folder";
        fs::create_directories(root / deep);
        fs::create_directories(root / "empty");
        fs::create_directories(root / "fonts" / "small");
        const size_t sizes[] = {0, 1, 511, 512, 513, 16383, 16384, 16385, 100000, 300001};
        int seed = 0;
        for (size_t size : sizes)
            write_host_file(
                (root / ("f" + std::to_string(size) + ".bin")).string(), pattern(size, ++seed));
        write_host_file((root / "fonts/small/glyphs.txt").string(), pattern(2000, ++seed));
        write_host_file(
            (root / deep / "a_file_whose_name_is_long_enough_to_need_the_prefix_field.txt")
                .string(),
            pattern(777, ++seed));
    }

    // Extracts archive with GNU tar into a folder of its own and returns that tree.
    Tree host_extract(const fs::path& archive) {
        fs::path out = dir / "host";
        fs::remove_all(out);
        fs::create_directories(out);
        shell("tar -x -f " + archive.string() + " -C " + out.string());
        return host_tree(out.string());
    }

    // Unpacks the stored file on a simulated card into /ext/out and returns the card's tree.
    Tree card_extract(const std::string& stored, TarOpenMode mode, bool* result, std::string* log) {
        CardBoard card;
        card.put_ext("/a.tar", stored);
        card.run([&](Storage* storage) {
            storage_simply_mkdir(storage, "/ext/out");
            TarArchive* archive = tar_archive_alloc(storage);
            *result = tar_archive_open(archive, "/ext/a.tar", mode) &&
                      tar_archive_unpack_to(archive, "/ext/out", nullptr);
            tar_archive_free(archive);
        });
        if (log)
            *log = card.tar_log();
        return card.ext_tree("out");
    }

    test::TempDir temp{"tar_oracle"};
    fs::path dir = temp.path();
};

TEST_F(TarOracle, GnuTarArchiveExtractsAsTarDoes) {
    make_tree();
    fs::path archive = dir / "gnu.tar";
    shell(
        "tar --format=ustar -c -f " + archive.string() + " -C " + (dir / "src").string() + " res");
    Tree expected = host_extract(archive);
    ASSERT_GT(expected.size(), 15u);
    bool result = false;
    Tree got = card_extract(read_host_file(archive.string()), TarOpenModeRead, &result, nullptr);
    EXPECT_TRUE(result);
    EXPECT_EQ(got, expected);
}

TEST_F(TarOracle, PythonTarfileArchiveWithPrefixNamesExtractsAsTarDoes) {
    make_tree();
    fs::path archive = dir / "py.tar";
    // tarfile adds folders before their contents; the long path goes into the prefix field.
    shell(
        "cd " + (dir / "src").string() + " && python3 -c \"import tarfile; t = tarfile.open('" +
        archive.string() + "', 'w', format=tarfile.USTAR_FORMAT); t.add('res'); t.close()\"");
    // The archive really uses the prefix field.
    std::string bytes = read_host_file(archive.string());
    ASSERT_NE(
        bytes.find("a_rather_long_folder_name_for_the_prefix_field/another"), std::string::npos);
    Tree expected = host_extract(archive);
    bool result = false;
    Tree got = card_extract(bytes, TarOpenModeRead, &result, nullptr);
    EXPECT_TRUE(result);
    EXPECT_EQ(got, expected);
}

// How people make resource archives with ordinary tools: the root entry "./" of `tar -C DIR .`,
// files listed without their folders, and names too long for a ustar header, which GNU tar keeps
// in long-name records and pax (Python's default) in extended headers. Each unpacks as tar
// unpacks it, whole names and all, without a warning.
struct ToolCase {
    const char* what;
    const char* command; // run in dir/src, writes ARCHIVE
};

void PrintTo(const ToolCase& tool, std::ostream* out) {
    *out << tool.what;
}

class TarOrdinaryTools : public TarOracle, public testing::WithParamInterface<ToolCase> {};

TEST_P(TarOrdinaryTools, ExtractsAsTarDoesWithoutWarnings) {
    make_tree();
    // A path over the 256 characters a ustar header can hold at all.
    std::string longer = "res/" + std::string(120, 'p') + "/" + std::string(120, 'q');
    fs::create_directories(dir / "src" / longer);
    write_host_file(
        (dir / "src" / longer / (std::string(90, 'r') + ".txt")).string(), pattern(300, 99));
    fs::path archive = dir / "tool.tar";
    std::string command = GetParam().command;
    command.replace(command.find("ARCHIVE"), 7, archive.string());
    shell("cd " + (dir / "src").string() + " && " + command);
    Tree expected = host_extract(archive);
    ASSERT_GT(expected.size(), 10u);
    bool result = false;
    std::string log;
    Tree got = card_extract(read_host_file(archive.string()), TarOpenModeRead, &result, &log);
    EXPECT_TRUE(result);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log, "Restoring '/ext/out'\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tools,
    TarOrdinaryTools,
    testing::Values(
        ToolCase{"GnuRootDot", "cd res && tar -c -f ARCHIVE ."},
        ToolCase{"GnuDefault", "tar -c -f ARCHIVE res"},
        ToolCase{"GnuPax", "tar --format=pax -c -f ARCHIVE res"},
        ToolCase{"GnuPaxRootDot", "cd res && tar --format=pax -c -f ARCHIVE ."},
        ToolCase{"GnuFilesOnly", "tar --no-recursion -c -f ARCHIVE $(find res -type f | sort)"},
        ToolCase{
            "PythonFilesOnlyPax",
            "python3 -c \"import os, tarfile; t = tarfile.open('ARCHIVE', 'w'); "
            "[t.add(os.path.join(r, f)) for r, d, fs in sorted(os.walk('res')) for f in "
            "sorted(fs)]; t.close()\""},
        ToolCase{
            "PythonGnu",
            "python3 -c \"import tarfile; t = tarfile.open('ARCHIVE', 'w', "
            "format=tarfile.GNU_FORMAT); t.add('res'); t.close()\""}),
    [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.what); });

// A long name that cannot be read whole (over the reader's limit, or a damaged pax record) is
// refused with a warning: nothing is written under the cut name the header itself holds.
TEST_F(TarOracle, LongNamesThatCannotBeReadAreRefused) {
    fs::path archive = dir / "refused.tar";
    shell(
        "cd " + dir.string() +
        " && python3 -c \"\n"
        "import tarfile\n"
        "def member(name, data, fmt):\n"
        "    i = tarfile.TarInfo(name); i.size = len(data)\n"
        "    return i.tobuf(fmt, 'utf-8', 'surrogateescape') + data + bytes(-len(data) % 512)\n"
        "huge = '/'.join(['h' * 200] * 6) + '/f.txt'\n"
        "out = member(huge, b'too long', tarfile.GNU_FORMAT)\n"
        "out += member(huge, b'too long', tarfile.PAX_FORMAT)\n"
        "damaged = member('d' * 150 + '.txt', b'damaged', tarfile.PAX_FORMAT)\n"
        "out += damaged.replace(b'164 path=', b'165 path=', 1)\n"
        "out += member('kept.txt', b'kept', tarfile.PAX_FORMAT) + bytes(1024)\n"
        "open('" +
        archive.string() + "', 'wb').write(out)\n\"");
    bool result = false;
    std::string log;
    Tree got = card_extract(read_host_file(archive.string()), TarOpenModeRead, &result, &log);
    EXPECT_TRUE(result);
    EXPECT_EQ(got, (Tree{{"kept.txt", "file:kept"}}));
    // Each warning shows the start of the name, as the entry's own header holds it.
    const std::string cut_h(100, 'h'), cut_d(100, 'd');
    EXPECT_EQ(
        log,
        "Restoring '/ext/out'\n"
        "long name unreadable: skipping entry \"" +
            cut_h +
            "\"\n"
            "long name unreadable: skipping entry \"" +
            cut_h +
            "\"\n"
            "long name unreadable: skipping entry \"" +
            cut_d + "\"\n");
}

// The compressed container of the same archive unpacks to the same tree, for several window
// and lookahead sizes.
TEST_F(TarOracle, CompressedArchiveExtractsAsThePlainOne) {
    make_tree();
    fs::path archive = dir / "gnu.tar";
    shell(
        "tar --format=ustar -c -f " + archive.string() + " -C " + (dir / "src").string() + " res");
    Tree expected = host_extract(archive);
    const std::string plain = read_host_file(archive.string());
    for (auto [window, lookahead] : {std::pair{8, 4}, std::pair{11, 4}, std::pair{13, 6}}) {
        SCOPED_TRACE(
            "window " + std::to_string(window) + " lookahead " + std::to_string(lookahead));
        bool result = false;
        Tree got = card_extract(
            hsds_container(plain, window, lookahead), TarOpenModeReadHeatshrink, &result, nullptr);
        EXPECT_TRUE(result);
        EXPECT_EQ(got, expected);
    }
}

// Links and FIFOs are never created; the rest extracts as tar does, and each left-out entry
// has its warning.
TEST_F(TarOracle, LinksAndFifosAreLeftOut) {
    fs::path root = dir / "src" / "res";
    fs::create_directories(root);
    write_host_file((root / "target.txt").string(), "the target\n");
    shell(
        "cd " + root.string() +
        " && ln -s target.txt symlink && ln target.txt hardlink && mkfifo fifo");
    fs::path archive = dir / "links.tar";
    // Listed in this order, the hard link is the second name of target.txt.
    shell(
        "tar --format=ustar --no-recursion -c -f " + archive.string() + " -C " +
        (dir / "src").string() + " res res/target.txt res/symlink res/hardlink res/fifo");
    std::string listing;
    ASSERT_EQ(run_command("tar -tv -f " + archive.string(), &listing), 0);
    ASSERT_NE(listing.find("res/hardlink link to res/target.txt"), std::string::npos) << listing;
    Tree expected = host_extract(archive);
    for (const char* left_out : {"res/symlink", "res/hardlink", "res/fifo"})
        ASSERT_EQ(expected.erase(left_out), 1u) << left_out;
    bool result = false;
    std::string log;
    Tree got = card_extract(read_host_file(archive.string()), TarOpenModeRead, &result, &log);
    EXPECT_TRUE(result);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(
        log,
        "Restoring '/ext/out'\n"
        "not extracting unsupported type \"res/symlink\"\n"
        "not extracting unsupported type \"res/hardlink\"\n"
        "not extracting unsupported type \"res/fifo\"\n");
}

// Names with ".." from Python's tarfile (GNU tar will not write them) are skipped with the
// filter's warning; nothing lands outside the destination.
TEST_F(TarOracle, DotDotNamesFromTarfileAreSkipped) {
    fs::path archive = dir / "dotdot.tar";
    shell(
        "cd " + dir.string() +
        " && python3 -c \"\n"
        "import io, tarfile\n"
        "t = tarfile.open('" +
        archive.string() +
        "', 'w', format=tarfile.USTAR_FORMAT)\n"
        "def add(name, data):\n"
        "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
        "d = tarfile.TarInfo('ok'); d.type = tarfile.DIRTYPE; t.addfile(d)\n"
        "add('../escape.txt', b'x')\n"
        "add('ok/../../escape.txt', b'x')\n"
        "add('ok/inside.txt', b'inside')\n"
        "t.close()\n\"");
    bool result = false;
    std::string log;
    Tree got = card_extract(read_host_file(archive.string()), TarOpenModeRead, &result, &log);
    EXPECT_TRUE(result);
    EXPECT_EQ(got, (Tree{{"ok", "dir"}, {"ok/inside.txt", "file:inside"}}));
    EXPECT_EQ(
        log,
        "Restoring '/ext/out'\n"
        "filter: skipping entry \"../escape.txt\"\n"
        "filter: skipping entry \"ok/../../escape.txt\"\n");
}

} // namespace
