// Archives written by GNU tar and by Python's tarfile from a tree on disk read back as that tree,
// byte for byte, and agree with Python's own reading of them.

#include "microtar.h"
#include "tar_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, count);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

std::string unhex(const std::string& hex) {
    if (hex == "-")
        return "";
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return text;
}

std::string without_trailing_slash(std::string name) {
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    return name;
}

class MicrotarOracle : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mtar_oracle_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        src_ = dir_ / "src";
        build_tree();
    }
    void TearDown() override { fs::remove_all(dir_); }

    void add_file(const std::string& name, size_t size, mode_t mode = 0644) {
        std::mt19937 rng(static_cast<unsigned>(size + name.size()));
        std::ofstream out(src_ / name, std::ios::binary);
        for (size_t i = 0; i < size; i++) {
            out.put(static_cast<char>(rng()));
        }
        out.close();
        chmod((src_ / name).c_str(), mode);
    }

    void add_dir(const std::string& name, mode_t mode = 0755) {
        fs::create_directories(src_ / name);
        chmod((src_ / name).c_str(), mode);
    }

    // Sizes around record boundaries, empty files and folders, names that need the prefix
    // field or fill the name field, links, modes and non-ASCII names.
    void build_tree() {
        add_dir("");
        for (size_t size : {0, 1, 511, 512, 513, 1023, 1024, 1025, 12295, 70000}) {
            add_file("size_" + std::to_string(size) + ".bin", size);
        }
        add_dir("docs");
        add_dir("docs/guides");
        add_file("docs/readme.txt", 321);
        add_file("docs/guides/guide.md", 4000);
        add_dir("empty_dir");
        const std::string deep = "long/" + std::string(80, 'a') + "/" + std::string(60, 'b');
        add_dir(deep);
        add_file(deep + "/file_" + std::string(60, 'c') + ".bin", 2000);
        add_file(std::string(96, 'n') + ".txt", 100);
        // The folder's own name fills the name field; below it the prefix field is full too.
        add_dir(std::string(99, 'p'));
        const std::string wide = std::string(99, 'p') + "/" + std::string(55, 'p');
        add_dir(wide);
        add_file(wide + "/" + std::string(96, 'q') + ".dat", 777);
        add_file(
            "\xc3\xbcn\xc3\xaf"
            "code n\xc3\xa4me.txt",
            10);
        add_file("script.sh", 50, 0755);
        add_file("secret.key", 32, 0600);
        add_dir("private", 0700);
        add_file("private/x.txt", 5);
        fs::create_symlink("docs/readme.txt", src_ / "link_to_readme");
        fs::create_hard_link(src_ / "size_513.bin", src_ / "hardlink.bin");

        // Fixed times, folders last so that filling them does not change theirs.
        std::vector<fs::path> paths;
        for (const auto& item : fs::recursive_directory_iterator(src_)) {
            paths.push_back(item.path());
        }
        std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
            return a.string().size() > b.string().size();
        });
        int64_t time = 1700000000;
        for (const fs::path& path : paths) {
            const timespec times[2] = {{time, 0}, {time, 0}};
            utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
            time += 1000;
        }
        for (const auto& item : fs::directory_iterator(src_)) {
            top_level_ += " " + quoted(item.path().filename().string());
        }
    }

    fs::path make_with_gnu_tar() {
        const fs::path archive = dir_ / "gnu.tar";
        run(quoted(GNU_TAR) + " --format=ustar --sort=name -cf " + quoted(archive) + " -C " +
            quoted(src_) + top_level_);
        return archive;
    }

    fs::path make_with_python() {
        const fs::path archive = dir_ / "python.tar";
        run(quoted(PYTHON3) + " " + quoted(TAR_ORACLE_PY) + " make " + quoted(src_) + " " +
            quoted(archive) + top_level_);
        return archive;
    }

    // Every entry is a path of the tree, seen once, with the tree's type, size, mode, time and
    // bytes; every path of the tree is an entry.
    void expect_tree(const tar_test::Walk& walk, bool with_data) {
        EXPECT_EQ(walk.result, MTAR_OK);
        std::set<std::string> expected;
        for (const auto& item : fs::recursive_directory_iterator(src_)) {
            expected.insert(item.path().lexically_relative(src_).string());
        }
        std::set<std::string> seen;
        for (const tar_test::Entry& entry : walk.entries) {
            const mtar_header_t& header = entry.header;
            const std::string name = without_trailing_slash(header.name);
            SCOPED_TRACE(name);
            ASSERT_TRUE(expected.count(name)) << "not in the tree";
            EXPECT_TRUE(seen.insert(name).second) << "listed twice";
            const fs::path path = src_ / name;
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            switch (header.type) {
            case MTAR_TYPE_DIRECTORY:
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(header.size, 0u);
                break;
            case MTAR_TYPE_SYMLINK:
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_EQ(std::string(header.linkname), fs::read_symlink(path).string());
                break;
            case MTAR_TYPE_HARD_LINK:
                EXPECT_TRUE(seen.count(header.linkname)) << "link to an entry not seen yet";
                EXPECT_TRUE(fs::equivalent(path, src_ / header.linkname));
                break;
            case MTAR_TYPE_REGULAR:
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(header.size, static_cast<uint32_t>(st.st_size));
                if (with_data) {
                    EXPECT_EQ(entry.data, read_file(path));
                }
                break;
            default:
                ADD_FAILURE() << "unexpected type " << header.type;
            }
            if (header.type != MTAR_TYPE_SYMLINK) {
                EXPECT_EQ(header.mode, st.st_mode & 07777u);
                EXPECT_EQ(header.mtime, static_cast<uint64_t>(st.st_mtime));
            }
        }
        EXPECT_EQ(seen, expected);
    }

    // The same members in the same order as Python's tarfile reads them.
    void expect_python_listing(const tar_test::Walk& walk, const fs::path& archive) {
        std::istringstream lines(
            run(quoted(PYTHON3) + " " + quoted(TAR_ORACLE_PY) + " list " + quoted(archive)));
        size_t index = 0;
        std::string name, type, linkname;
        uint64_t size, mode, mtime, uid, gid;
        while (lines >> name >> type >> size >> mode >> mtime >> linkname >> uid >> gid) {
            ASSERT_LT(index, walk.entries.size()) << "Python lists more members";
            const mtar_header_t& header = walk.entries[index++].header;
            SCOPED_TRACE(header.name);
            EXPECT_EQ(without_trailing_slash(header.name), unhex(name));
            EXPECT_EQ(std::string(1, header.type), type);
            EXPECT_EQ(header.size, size);
            EXPECT_EQ(header.mode, mode);
            EXPECT_EQ(header.mtime, mtime);
            EXPECT_EQ(std::string(header.linkname), unhex(linkname));
            EXPECT_EQ(header.uid, uid);
            EXPECT_EQ(header.gid, gid);
        }
        EXPECT_EQ(index, walk.entries.size());
    }

    void expect_read_back(const fs::path& archive_path) {
        const std::vector<uint8_t> archive = read_file(archive_path);
        // Pieces that cut records in odd places, and whole records.
        for (uint32_t chunk : {1u, 700u, 512u, 16384u}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            const tar_test::Walk walk = tar_test::walk(archive, tar_test::DataRead::All, chunk);
            expect_tree(walk, true);
            expect_python_listing(walk, archive_path);
        }
        // Data skipped wholly or in part must not shift the following headers.
        for (tar_test::DataRead data_read : {tar_test::DataRead::None, tar_test::DataRead::First}) {
            expect_tree(tar_test::walk(archive, data_read, 100), false);
        }
    }

    fs::path dir_;
    fs::path src_;
    std::string top_level_;
};

TEST_F(MicrotarOracle, GnuTarArchiveReadsBackAsTheTree) {
    expect_read_back(make_with_gnu_tar());
}

TEST_F(MicrotarOracle, PythonArchiveReadsBackAsTheTree) {
    expect_read_back(make_with_python());
}

// The long names really use the prefix field, and one fills both fields without a NUL, so the
// tests above cover them.
TEST_F(MicrotarOracle, LongNamesUseThePrefixField) {
    const std::vector<uint8_t> archive = read_file(make_with_gnu_tar());
    bool prefix_used = false;
    bool full_name_and_prefix = false;
    for (size_t offset = 0; offset + MTAR_RECORD_SIZE <= archive.size();
         offset += MTAR_RECORD_SIZE) {
        const uint8_t* record = archive.data() + offset;
        if (memcmp(record + 257, "ustar", 6) != 0)
            continue;
        if (record[345] != 0)
            prefix_used = true;
        if (record[99] != 0 && record[345 + 154] != 0)
            full_name_and_prefix = true;
    }
    EXPECT_TRUE(prefix_used);
    EXPECT_TRUE(full_name_and_prefix);
}

} // namespace
