/*
 * Runs the command-line tools through the shell and gives each test a scratch folder with
 * reproducible input files. pkg() and build_full_package() both end in run(), which returns the
 * exit status with the merged output. SetUp must have made the folder before any path is built
 * from it, and TearDown removes it with all it holds. dfuse_elements() takes a built firmware file
 * apart and records test failures for what does not fit.
 */
#include "pkg_test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace pkg_test {

Result run(const std::string& command) {
    Result result;
    // The redirection is appended as text, so the command should be a single one; in a list it
    // would cover the last part alone.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    size_t count;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), count);
    int status = pclose(pipe);
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep the shell from expanding anything; the path itself must not contain one.
std::string quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

Result pkg(const std::string& arguments) {
    return run(quote(VORNISH_PKG_EXE) + " " + arguments);
}

void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

void write_text(const fs::path& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators do not skip whitespace bytes. A file that cannot be opened gives an
    // empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data(size);
    for (uint8_t& byte : data)
        byte = (uint8_t)random();
    return data;
}

void ScratchTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "vornish_pkg_test_XXXXXX").string();
    // mkdtemp writes the final name into pattern itself. dir_ is set only after success, so
    // TearDown can tell by an empty dir_ that there is nothing to remove.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void ScratchTest::TearDown() {
    std::error_code ec;
    if (!dir_.empty())
        fs::remove_all(dir_, ec);
}

fs::path ScratchTest::build_full_package(const std::string& name) {
    write_file(dir_ / "stage.bin", random_bytes(40000, 1));
    write_file(dir_ / "fw.bin", random_bytes(20000, 2));
    write_file(dir_ / "nwp.rps", random_bytes(3000, 3));
    write_file(dir_ / "app.rps", random_bytes(5000, 4));
    write_text(dir_ / "res/Readme.txt", "resources\n");
    write_file(dir_ / "res/fonts/big/font.bin", random_bytes(70000, 5));
    write_file(dir_ / "res/fonts/empty.bin", {});
    fs::create_directories(dir_ / "res/empty_folder");
    fs::path out = dir_ / name;
    Result result =
        pkg("build " + quote(out) + " --stage " + quote(dir_ / "stage.bin") + " --dfu " +
            quote(dir_ / "fw.bin") + "@0x08000000 --radio " + quote(dir_ / "nwp.rps") + " --app " +
            quote(dir_ / "app.rps") + " --resources " + quote(dir_ / "res"));
    EXPECT_EQ(result.status, 0) << result.out;
    return out;
}

namespace {

uint32_t le32(const std::vector<uint8_t>& data, size_t offset) {
    // Bytes 78 56 34 12 give 0x12345678. The top byte is widened first, as shifting 0x80 or more
    // by 24 would not fit an int.
    return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 |
           (uint32_t)data[offset + 3] << 24;
}

} // namespace

std::vector<DfuseElement> dfuse_elements(const std::vector<uint8_t>& file) {
    std::vector<DfuseElement> elements;
    // Prefix, target header and suffix make 301 bytes, the least a file can have; this also keeps
    // the size minus 16 below from wrapping.
    if (file.size() < 11 + 274 + 16) {
        ADD_FAILURE() << "DfuSe file of " << file.size() << " bytes";
        return elements;
    }
    EXPECT_EQ(std::string(file.begin(), file.begin() + 5), "DfuSe");
    EXPECT_EQ(file[10], 1) << "targets";
    EXPECT_EQ(std::string(file.begin() + 11, file.begin() + 17), "Target");
    uint32_t count = le32(file, 11 + 270);
    size_t offset = 11 + 274;
    for (uint32_t i = 0; i < count; i++) {
        if (offset + 8 > file.size() - 16) {
            ADD_FAILURE() << "element header " << i << " past the image";
            return elements;
        }
        uint32_t address = le32(file, offset), size = le32(file, offset + 4);
        offset += 8;
        // Compares with what is left instead of adding size to offset, so a huge size cannot wrap
        // around.
        if (size > file.size() - 16 - offset) {
            ADD_FAILURE() << "element " << i << " past the image";
            return elements;
        }
        elements.push_back(
            {address, std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + size)});
        offset += size;
    }
    EXPECT_EQ(offset, file.size() - 16) << "bytes between the last element and the suffix";
    // The target size counts the 8-byte element headers: one element of 100 bytes gives 108.
    EXPECT_EQ(le32(file, 11 + 266), offset - 11 - 274) << "dwTargetSize";
    return elements;
}

} // namespace pkg_test
