// The linked updater image: its layout where the reset code and the memory manager rely on it,
// and the package tool taking its binary as the updater stage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRamStart = 0x20000000;
constexpr uint32_t kRamBytes = 2496 * 1024;
constexpr uint32_t kStartupStack = 1024;
constexpr uint32_t kHeapBytes = 2129680;

std::map<std::string, uint32_t> image_symbols() {
    std::map<std::string, uint32_t> symbols;
    std::string command = std::string(IMAGE_NM) + " " + IMAGE_ELF;
    FILE* nm = popen(command.c_str(), "r");
    char line[512];
    while (nm && fgets(line, sizeof(line), nm)) {
        unsigned address;
        char type, name[400];
        if (sscanf(line, "%x %c %399s", &address, &type, name) == 3)
            symbols[name] = address;
    }
    if (nm)
        pclose(nm);
    return symbols;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t word_at(const std::vector<uint8_t>& data, size_t offset) {
    return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 |
           (uint32_t)data[offset + 3] << 24;
}

TEST(UpdaterImage, BinaryOpensWithTheVectorTableAndEndsWithTheData) {
    auto symbols = image_symbols();
    auto bin = read_file(IMAGE_BIN);
    ASSERT_GE(bin.size(), 64u);
    EXPECT_EQ(symbols["kova_hal_vector_table"], kRamStart);
    EXPECT_EQ(word_at(bin, 0), kRamStart + kRamBytes); // the stack top, _estack
    EXPECT_EQ(symbols["_estack"], kRamStart + kRamBytes);
    EXPECT_EQ(word_at(bin, 4), symbols["Reset_Handler"] | 1u); // a Thumb entry
    EXPECT_EQ(word_at(bin, 14 * 4), symbols["PendSV_Handler"] | 1u);
    EXPECT_EQ(word_at(bin, 11 * 4), symbols["SVC_Handler"] | 1u);
    // The data is loaded in place: the binary runs up to its end, and nothing follows.
    EXPECT_EQ(symbols["_sidata"], symbols["_sdata"]);
    EXPECT_EQ(kRamStart + bin.size(), symbols["_edata"]);
}

TEST(UpdaterImage, HeapHasItsSizeBelowTheStartupStack) {
    auto symbols = image_symbols();
    EXPECT_EQ(symbols["_eheap"] - symbols["_sheap"], kHeapBytes);
    EXPECT_GE(symbols["_sheap"], symbols["_ebss"]);
    EXPECT_EQ(symbols["_sheap"] % 8, 0u);
    EXPECT_LE(symbols["_eheap"], kRamStart + kRamBytes - kStartupStack);
}

TEST(UpdaterImage, PackageToolTakesTheBinaryAsUpdaterStage) {
    auto dir =
        std::filesystem::temp_directory_path() / ("vornish-image-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // A package updates something besides its stage: here an empty resource tree.
    auto resources = dir.string() + "-res";
    std::filesystem::create_directories(resources);
    std::string build = std::string(PKG_TOOL) + " build " + dir.string() + " --stage " + IMAGE_BIN +
                        " --resources " + resources;
    ASSERT_EQ(std::system(build.c_str()), 0);
    EXPECT_EQ(read_file((dir / "updater.bin").string()), read_file(IMAGE_BIN));
    std::string verify = std::string(PKG_TOOL) + " verify " + dir.string();
    EXPECT_EQ(std::system(verify.c_str()), 0);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(resources);
}

} // namespace
