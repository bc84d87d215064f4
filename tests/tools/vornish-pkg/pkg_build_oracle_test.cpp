// What `vornish-pkg build` writes, judged by outside tools: GNU tar, Python's tarfile and json,
// md5sum, dfu-suffix, and arm-none-eabi-gcc's ELF files.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include <zlib.h>

#include "pkg_test_support.h"

namespace fs = std::filesystem;
using namespace pkg_test;

namespace {

class PkgBuild : public ScratchTest {};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// key=value per line, as the Python judge prints them.
std::map<std::string, std::string> python_manifest(const fs::path& json) {
    Result result =
        run("python3 -c 'import json,sys\n"
            "m = json.load(open(sys.argv[1]))\n"
            "for k, v in m.items(): print(f\"{k}={v}\")' " +
            quote(json));
    EXPECT_EQ(result.status, 0) << result.out;
    std::map<std::string, std::string> keys;
    for (const std::string& line : lines_of(result.out))
        keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return keys;
}

TEST_F(PkgBuild, FullPackageIsReadByPythonGnuTarMd5sumAndDfuSuffix) {
    fs::path package = build_full_package("release-1");

    std::map<std::string, std::string> manifest = python_manifest(package / "update.json");
    std::vector<uint8_t> stage = read_file(dir() / "stage.bin");
    std::map<std::string, std::string> expected = {
        {"version", "1"},
        {"target", "7"},
        {"updater_stage", "updater.bin"},
        {"updater_stage_crc32", std::to_string(crc32(0, stage.data(), (uInt)stage.size()))},
        {"updater_resources", "resources.tar"},
        {"updater_sil_fw", "app_fw.rps"},
        {"updater_sil_radio_fw", "radio_fw.rps"},
        {"updater_dfu", "firmware.dfu"},
        {"update_name", "release-1"},
    };
    EXPECT_EQ(manifest, expected);
    EXPECT_EQ(read_file(package / "updater.bin"), stage);
    EXPECT_EQ(read_file(package / "radio_fw.rps"), read_file(dir() / "nwp.rps"));
    EXPECT_EQ(read_file(package / "app_fw.rps"), read_file(dir() / "app.rps"));

    // GNU tar lists and extracts it cleanly, every folder before what it holds.
    fs::path archive = package / "resources.tar";
    Result listing = run("tar -tf " + quote(archive));
    ASSERT_EQ(listing.status, 0) << listing.out;
    std::vector<std::string> names = lines_of(listing.out);
    std::vector<std::string> expected_names = {
        "Manifest",
        "Readme.txt",
        "empty_folder/",
        "fonts/",
        "fonts/big/",
        "fonts/big/font.bin",
        "fonts/empty.bin"};
    EXPECT_EQ(names, expected_names);
    Result verbose = run("tar -tvf " + quote(archive));
    EXPECT_EQ(verbose.status, 0) << verbose.out;
    EXPECT_NE(verbose.out.find("root/root"), std::string::npos) << verbose.out;
    fs::create_directories(dir() / "gnu");
    Result extract = run("tar -xf " + quote(archive) + " -C " + quote(dir() / "gnu"));
    ASSERT_EQ(extract.status, 0) << extract.out;
    EXPECT_TRUE(extract.out.empty()) << extract.out;
    Result diff = run("diff -r -x Manifest " + quote(dir() / "res") + " " + quote(dir() / "gnu"));
    EXPECT_EQ(diff.status, 0) << diff.out;

    // Python's tarfile reads the same tree.
    Result python =
        run("python3 -c 'import tarfile,sys\n"
            "t = tarfile.open(sys.argv[1])\n"
            "t.extractall(sys.argv[2])' " +
            quote(archive) + " " + quote(dir() / "py"));
    ASSERT_EQ(python.status, 0) << python.out;
    diff = run("diff -r " + quote(dir() / "gnu") + " " + quote(dir() / "py"));
    EXPECT_EQ(diff.status, 0) << diff.out;

    // The resource manifest lists every folder and file with md5sum's hash and the true size.
    std::vector<std::string> lines = lines_of(std::string(
        (const char*)read_file(dir() / "gnu/Manifest").data(),
        read_file(dir() / "gnu/Manifest").size()));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "V:1");
    EXPECT_EQ(lines[1].substr(0, 2), "T:");
    std::set<std::string> folders, files;
    for (size_t i = 2; i < lines.size(); i++) {
        const std::string& line = lines[i];
        if (line.rfind("D:", 0) == 0) {
            folders.insert(line.substr(2));
            continue;
        }
        ASSERT_EQ(line.rfind("F:", 0), 0u) << line;
        ASSERT_EQ(line[34], ':') << line;
        std::string hash = line.substr(2, 32);
        size_t size_end = line.find(':', 35);
        std::string size = line.substr(35, size_end - 35);
        std::string path = line.substr(size_end + 1);
        files.insert(path);
        Result md5 = run("md5sum " + quote(dir() / "res" / path));
        EXPECT_EQ(md5.out.substr(0, 32), hash) << path;
        EXPECT_EQ(size, std::to_string(fs::file_size(dir() / "res" / path))) << path;
    }
    EXPECT_EQ(folders, (std::set<std::string>{"empty_folder", "fonts", "fonts/big"}));
    EXPECT_EQ(
        files, (std::set<std::string>{"Readme.txt", "fonts/big/font.bin", "fonts/empty.bin"}));

    // dfu-util's checker accepts the suffix and its checksum.
    Result suffix = run("dfu-suffix -c " + quote(package / "firmware.dfu"));
    EXPECT_EQ(suffix.status, 0) << suffix.out;
    EXPECT_NE(suffix.out.find("Vendor ID:\t0x0483"), std::string::npos) << suffix.out;
    EXPECT_NE(suffix.out.find("Product ID:\t0xDF11"), std::string::npos) << suffix.out;
    EXPECT_NE(suffix.out.find("BCD device:\t0xFFFF"), std::string::npos) << suffix.out;
    EXPECT_NE(suffix.out.find("BCD DFU:\t0x011A"), std::string::npos) << suffix.out;
    std::vector<DfuseElement> elements = dfuse_elements(read_file(package / "firmware.dfu"));
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].address, 0x08000000u);
    EXPECT_EQ(elements[0].data, read_file(dir() / "fw.bin"));
}

TEST_F(PkgBuild, ElfLoadSegmentsBecomeElementsAtTheirPhysicalAddresses) {
    write_text(
        dir() / "fw.c",
        "int counter = 0x12345678;\n"
        "int scratch[64];\n"
        "const char far_table[300] __attribute__((section(\".far\"))) = \"far away\";\n"
        "void _start(void) { scratch[1] = counter + far_table[0]; for (;;); }\n");
    // .data is loaded from flash right after .text (the same page); .far sits in a later page
    // off its start; .bss has no bytes in the file.
    write_text(
        dir() / "fw.ld",
        "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 2M\n"
        "         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }\n"
        "SECTIONS {\n"
        "  .text : { *(.text*) *(.rodata*) } > FLASH\n"
        "  .data : { *(.data*) } > RAM AT > FLASH\n"
        "  .bss : { *(.bss*) } > RAM\n"
        "  .far 0x08010100 : { KEEP(*(.far)) }\n"
        "}\n");
    fs::path elf = dir() / "fw.elf";
    Result gcc =
        run("arm-none-eabi-gcc -mcpu=cortex-m33 -mthumb -nostdlib -O1 -T " +
            quote(dir() / "fw.ld") + " " + quote(dir() / "fw.c") + " -o " + quote(elf));
    ASSERT_EQ(gcc.status, 0) << gcc.out;
    auto section = [&](const std::string& name) {
        fs::path out = dir() / (name + ".bin");
        Result objcopy =
            run("arm-none-eabi-objcopy -O binary --only-section=" + name + " " + quote(elf) + " " +
                quote(out));
        EXPECT_EQ(objcopy.status, 0) << objcopy.out;
        return read_file(out);
    };
    std::vector<uint8_t> text = section(".text"), data = section(".data"), far = section(".far");
    ASSERT_EQ(text.size() % 4, 0u);
    ASSERT_EQ(data.size(), 4u);

    write_file(dir() / "stage.bin", random_bytes(1000, 9));
    Result build =
        pkg("build " + quote(dir() / "pkg") + " --stage " + quote(dir() / "stage.bin") + " --dfu " +
            quote(elf));
    ASSERT_EQ(build.status, 0) << build.out;
    EXPECT_EQ(run("dfu-suffix -c " + quote(dir() / "pkg/firmware.dfu")).status, 0);
    std::vector<DfuseElement> elements = dfuse_elements(read_file(dir() / "pkg/firmware.dfu"));
    ASSERT_EQ(elements.size(), 2u);
    std::vector<uint8_t> first = text;
    first.insert(first.end(), data.begin(), data.end());
    EXPECT_EQ(elements[0].address, 0x08000000u);
    EXPECT_EQ(elements[0].data, first);
    std::vector<uint8_t> second(0x100, 0xFF);
    second.insert(second.end(), far.begin(), far.end());
    EXPECT_EQ(elements[1].address, 0x08010000u);
    EXPECT_EQ(elements[1].data, second);
}

struct Placement {
    const char* name;
    std::vector<std::pair<uint32_t, size_t>> inputs; // address, size
    std::vector<std::pair<uint32_t, size_t>> elements;
};

void PrintTo(const Placement& placement, std::ostream* os) {
    *os << placement.name;
}

class PkgPlacement : public ScratchTest, public testing::WithParamInterface<Placement> {};

// Elements start on 8 KB pages; pieces sharing a page become one element.
TEST_P(PkgPlacement, ElementsStartOnPagesAndNeverShareOne) {
    const Placement& placement = GetParam();
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    std::string arguments =
        "build " + quote(dir() / "pkg") + " --stage " + quote(dir() / "stage.bin");
    std::map<uint32_t, std::vector<uint8_t>> flash; // what each input puts where
    for (size_t i = 0; i < placement.inputs.size(); i++) {
        auto [address, size] = placement.inputs[i];
        fs::path file = dir() / ("in" + std::to_string(i) + ".bin");
        std::vector<uint8_t> bytes = random_bytes(size, (uint32_t)i + 10);
        write_file(file, bytes);
        flash[address] = bytes;
        char at[16];
        std::snprintf(at, sizeof(at), "@0x%08X", address);
        arguments += " --dfu " + quote(file) + at;
    }
    Result build = pkg(arguments);
    ASSERT_EQ(build.status, 0) << build.out;
    std::vector<DfuseElement> elements = dfuse_elements(read_file(dir() / "pkg/firmware.dfu"));
    ASSERT_EQ(elements.size(), placement.elements.size());
    for (size_t i = 0; i < elements.size(); i++) {
        EXPECT_EQ(elements[i].address, placement.elements[i].first) << i;
        EXPECT_EQ(elements[i].data.size(), placement.elements[i].second) << i;
        // Every byte is the input's byte at that address, or 0xFF where none is.
        for (size_t offset = 0; offset < elements[i].data.size(); offset++) {
            uint32_t address = elements[i].address + (uint32_t)offset;
            uint8_t want = 0xFF;
            for (const auto& [start, bytes] : flash) {
                if (address >= start && address < start + bytes.size())
                    want = bytes[address - start];
            }
            ASSERT_EQ(elements[i].data[offset], want) << "element " << i << " offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts,
    PkgPlacement,
    testing::Values(
        Placement{"aligned", {{0x08000000, 9000}}, {{0x08000000, 9000}}},
        Placement{"padded_down", {{0x08002100, 100}}, {{0x08002000, 0x100 + 100}}},
        Placement{
            "same_page_joined", {{0x08000000, 100}, {0x08000200, 50}}, {{0x08000000, 0x200 + 50}}},
        Placement{
            "last_page_shared",
            {{0x08000000, 9000}, {0x08003000, 10}},
            {{0x08000000, 0x3000 + 10}}},
        Placement{
            "separate_pages",
            {{0x08004010, 10}, {0x08000000, 100}},
            {{0x08000000, 100}, {0x08004000, 0x10 + 10}}},
        Placement{
            "shared_across_boundary",
            {{0x08003F00, 0x200}, {0x08000000, 0x4000 - 0x100 - 0x200 + 0x10}},
            {{0x08000000, 0x4000 + 0x100}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PkgBuild, LongNamesGoIntoThePrefixField) {
    std::string folder =
        std::string(60, 'a') + "/" + std::string(70, 'b') + "/" + std::string(20, 'c');
    std::string file = std::string(90, 'f') + ".bin";
    write_text(dir() / "res" / folder / file, "deep\n");
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    Result build =
        pkg("build " + quote(dir() / "pkg") + " --stage " + quote(dir() / "stage.bin") +
            " --resources " + quote(dir() / "res"));
    ASSERT_EQ(build.status, 0) << build.out;
    fs::path archive = dir() / "pkg/resources.tar";
    Result listing = run("tar -tf " + quote(archive));
    ASSERT_EQ(listing.status, 0) << listing.out;
    EXPECT_NE(listing.out.find(folder + "/" + file + "\n"), std::string::npos) << listing.out;
    // Python reads the prefix field as ustar, without GNU or PAX extensions.
    Result python =
        run("python3 -c 'import tarfile,sys\n"
            "for m in tarfile.open(sys.argv[1]):\n"
            "    assert not m.pax_headers, m.name\n"
            "    print(m.name)' " +
            quote(archive));
    ASSERT_EQ(python.status, 0) << python.out;
    EXPECT_NE(python.out.find(folder + "/" + file + "\n"), std::string::npos) << python.out;
    fs::create_directories(dir() / "x");
    ASSERT_EQ(run("tar -xf " + quote(archive) + " -C " + quote(dir() / "x")).status, 0);
    EXPECT_EQ(read_file(dir() / "x" / folder / file), read_file(dir() / "res" / folder / file));
}

TEST_F(PkgBuild, SameInputsGiveTheSameArchive) {
    write_text(dir() / "res/a/b.txt", "b\n");
    write_text(dir() / "res/c.txt", "c\n");
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    std::string common =
        " --stage " + quote(dir() / "stage.bin") + " --resources " + quote(dir() / "res");
    ASSERT_EQ(
        run("SOURCE_DATE_EPOCH=1700000000 " + quote(VORNISH_PKG_EXE) + " build " +
            quote(dir() / "one") + common)
            .status,
        0);
    run("touch " + quote(dir() / "res/c.txt"));
    ASSERT_EQ(
        run("SOURCE_DATE_EPOCH=1700000000 " + quote(VORNISH_PKG_EXE) + " build " +
            quote(dir() / "two") + common)
            .status,
        0);
    EXPECT_EQ(read_file(dir() / "one/resources.tar"), read_file(dir() / "two/resources.tar"));
    Result listing = run("TZ=UTC tar --full-time -tvf " + quote(dir() / "one/resources.tar"));
    EXPECT_NE(listing.out.find("2023-11-14 22:13:20 c.txt"), std::string::npos) << listing.out;
    EXPECT_EQ(
        run("tar -xOf " + quote(dir() / "one/resources.tar") + " Manifest").out.substr(0, 16),
        "V:1\nT:1700000000");
}

TEST_F(PkgBuild, MakesMissingParentFolders) {
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    Result built =
        pkg("build " + quote(dir() / "out/releases/1.4") + " --stage " +
            quote(dir() / "stage.bin") + " --radio " + quote(dir() / "stage.bin"));
    ASSERT_EQ(built.status, 0) << built.out;
    EXPECT_EQ(read_file(dir() / "out/releases/1.4/updater.bin"), random_bytes(100, 1));
}

struct BadBuild {
    const char* name;
    std::string arguments; // after "build OUT", with {d} for the scratch folder
    std::string message;
};

void PrintTo(const BadBuild& bad, std::ostream* os) {
    *os << bad.name;
}

class PkgBadBuild : public ScratchTest, public testing::WithParamInterface<BadBuild> {};

TEST_P(PkgBadBuild, FailsClearlyAndWritesNothing) {
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    write_file(dir() / "fw.bin", random_bytes(100, 2));
    std::vector<uint8_t> broken_elf = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0};
    write_file(dir() / "broken.elf", broken_elf);
    write_text(dir() / "res/ok.txt", "ok");
    fs::create_directories(dir() / "linked");
    fs::create_directory_symlink(dir() / "res", dir() / "linked/loop");
    write_text(dir() / "full/something", "x");
    write_text(dir() / "bad_names/a\nb", "x");
    write_text(dir() / "own_manifest/Manifest", "x");
    std::string arguments = GetParam().arguments;
    for (size_t at; (at = arguments.find("{d}")) != std::string::npos;)
        arguments.replace(at, 3, dir().string());
    fs::path out = GetParam().name == std::string("out_not_empty") ? dir() / "full" : dir() / "pkg";
    Result result = pkg("build " + quote(out) + " " + arguments);
    EXPECT_NE(result.status, 0) << result.out;
    EXPECT_NE(result.out.find(GetParam().message), std::string::npos) << result.out;
    if (out == dir() / "pkg") {
        EXPECT_FALSE(fs::exists(out)) << "a failed build left " << out;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    PkgBadBuild,
    testing::Values(
        BadBuild{"no_stage", "--dfu {d}/fw.bin@0x08000000", "--stage is required"},
        BadBuild{"missing_stage", "--stage {d}/nothing.bin", "no file at"},
        BadBuild{
            "bad_address",
            "--stage {d}/stage.bin --dfu {d}/fw.bin@0x8zz",
            "is not a flash address"},
        BadBuild{
            "address_too_big",
            "--stage {d}/stage.bin --dfu {d}/fw.bin@0x100000000",
            "is not a flash address"},
        BadBuild{
            "binary_without_address",
            "--stage {d}/stage.bin --dfu {d}/fw.bin",
            "is not an ELF file"},
        BadBuild{
            "unreadable_elf", "--stage {d}/stage.bin --dfu {d}/broken.elf", "not a readable ELF"},
        BadBuild{
            "elf_with_address",
            "--stage {d}/stage.bin --dfu {d}/broken.elf@0x08000000",
            "carries its own addresses"},
        BadBuild{
            "overlap",
            "--stage {d}/stage.bin --dfu {d}/fw.bin@0x08000000 --dfu {d}/stage.bin@0x08000010",
            "overlaps"},
        BadBuild{
            "past_4g", "--stage {d}/stage.bin --dfu {d}/fw.bin@0xFFFFFFF0", "32-bit address space"},
        BadBuild{
            "target_range",
            "--stage {d}/stage.bin --target 256",
            "--target: Value 256 not in range 0 to 255"},
        BadBuild{
            "target_syntax", "--stage {d}/stage.bin --target seven", "Value seven not in range"},
        BadBuild{"missing_radio", "--stage {d}/stage.bin --radio {d}/none.rps", "--radio: no file"},
        BadBuild{
            "resources_not_folder",
            "--stage {d}/stage.bin --resources {d}/stage.bin",
            "is not a folder"},
        BadBuild{"resources_link", "--stage {d}/stage.bin --resources {d}/linked", "symbolic link"},
        BadBuild{
            "resources_control_char",
            "--stage {d}/stage.bin --resources {d}/bad_names",
            "control characters"},
        BadBuild{
            "resources_own_manifest",
            "--stage {d}/stage.bin --resources {d}/own_manifest",
            "rename this file"},
        BadBuild{
            "unknown_option",
            "--stage {d}/stage.bin --resources {d}/res --dfu {d}/fw.bin@0x08000000 --name x "
            "--bogus",
            "was not expected: --bogus"},
        BadBuild{"out_not_empty", "--stage {d}/stage.bin --radio {d}/fw.bin", "is not empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PkgBuild, ResourceNameThatUstarCannotHoldIsRefused) {
    write_text(dir() / "res" / (std::string(120, 'n') + ".txt"), "x");
    write_file(dir() / "stage.bin", random_bytes(100, 1));
    Result result =
        pkg("build " + quote(dir() / "pkg") + " --stage " + quote(dir() / "stage.bin") +
            " --resources " + quote(dir() / "res"));
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("too long for a ustar archive"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(dir() / "pkg"));
}

} // namespace
