#pragma once
// Running vornish-pkg and the outside judges from the tests, in a scratch folder of the test's
// own.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pkg_test {

struct Result {
    int status = -1;
    std::string out; // standard output and standard error together
};

// Runs a shell command line; its exit status and what it printed.
Result run(const std::string& command);
// vornish-pkg with the given arguments (already quoted where needed).
Result pkg(const std::string& arguments);

std::string quote(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& data);
void write_text(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> read_file(const std::filesystem::path& path);
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);

// A fresh folder under the temporary folder, removed with the fixture.
class ScratchTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& dir() const { return dir_; }

    // A package with every part: stage, a firmware binary at the flash base, both SiWx917
    // images and a resource tree (which it also leaves at dir()/"res").
    std::filesystem::path build_full_package(const std::string& name);

  private:
    std::filesystem::path dir_;
};

// A DfuSe file taken apart independently of the tool's writer.
struct DfuseElement {
    uint32_t address;
    std::vector<uint8_t> data;
};
// Elements of the single target; test failures for a malformed file.
std::vector<DfuseElement> dfuse_elements(const std::vector<uint8_t>& file);

} // namespace pkg_test
