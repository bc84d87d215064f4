/*
 * Makes card images, packages and their inputs by running outside tools as shell commands, and
 * reads cards back as in-memory trees. A test makes its inputs, builds a package, installs it on a
 * card from new_card, runs the update, and then looks at the card through card_tree and fsck_ext.
 * The fixture methods work in the scratch folder dir() under fixed names such as stage.bin and
 * card_tree, which a later call overwrites. Where a tool's failure is recorded with EXPECT, the
 * helper carries on and returns its value, so later steps can fail in its wake. The DfuSe
 * functions at the end build and reseal files purely in memory.
 */
#include "update_package.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <zlib.h>

namespace worker_test {

using pkg_test::quote;
using pkg_test::Result;
using pkg_test::run;

namespace {

// The static local runs its lambda at the first call only, so the card is formatted once and each
// test copies the result. The process id in the folder name keeps test processes running side by
// side apart.
const fs::path& blank_card() {
    static fs::path path = [] {
        fs::path dir =
            fs::temp_directory_path() / ("vornish_updater_blank_" + std::to_string(getpid()));
        fs::create_directories(dir);
        fs::path image = dir / "blank.img";
        Result r = run(quote(VORNISH_CARD_EXE) + " create " + quote(image) + " --size 400M");
        EXPECT_EQ(r.status, 0) << r.out;
        // Removed when the process ends.
        std::atexit([] {
            fs::remove_all(
                fs::temp_directory_path() / ("vornish_updater_blank_" + std::to_string(getpid())));
        });
        return image;
    }();
    return path;
}

} // namespace

fs::path PackageTest::new_card(const std::string& name) {
    fs::path image = dir() / name;
    // Sparse copying leaves the image's runs of zeros as holes, so a 400 MiB card takes little
    // disk space or time. A second call with the same name overwrites the earlier card.
    Result r = run("cp --sparse=always " + quote(blank_card()) + " " + quote(image));
    EXPECT_EQ(r.status, 0) << r.out;
    return image;
}

fs::path PackageTest::build(const std::string& name, const PackageInputs& in) {
    // The fixed seed gives the same 3000 stage bytes in each build.
    pkg_test::write_file(dir() / "stage.bin", pkg_test::random_bytes(3000, 77));
    std::string args = "build " + quote(dir() / name) + " --stage " + quote(dir() / "stage.bin");
    if (!in.dfu.empty())
        args += " --dfu " + quote(in.dfu);
    if (!in.radio.empty())
        args += " --radio " + quote(in.radio);
    if (!in.app.empty())
        args += " --app " + quote(in.app);
    if (!in.resources.empty())
        args += " --resources " + quote(in.resources);
    if (in.target >= 0)
        args += " --target " + std::to_string(in.target);
    Result r = pkg_test::pkg(args);
    EXPECT_EQ(r.status, 0) << r.out;
    return dir() / name;
}

void PackageTest::install(const fs::path& card, const fs::path& package) {
    // Broken packages too: what the device makes of them is what the tests look at.
    Result r = pkg_test::pkg("install --force " + quote(card) + " " + quote(package));
    EXPECT_EQ(r.status, 0) << r.out;
}

Result PackageTest::card_tool(const std::string& arguments) {
    return run(quote(VORNISH_CARD_EXE) + " " + arguments);
}

Tree PackageTest::card_tree(const fs::path& card, const std::string& card_path) {
    // The tool takes entries, not a volume's root, so the root's entries are taken one by one.
    fs::path out = dir() / "card_tree";
    fs::remove_all(out);
    fs::create_directories(out);
    Result ls = card_tool("ls " + quote(card) + " " + card_path);
    EXPECT_EQ(ls.status, 0) << ls.out;
    std::istringstream lines(ls.out);
    for (std::string line; std::getline(lines, line);) {
        // The name starts after the first double space that follows the leading padding: in "   12
        // a b.txt" the search starts at 3, finds the gap at 5 and takes "a b.txt" from 7. Single
        // spaces inside a name survive, and a blank line gives npos and is skipped.
        size_t at = line.find("  ", line.find_first_not_of(' '));
        if (at == std::string::npos)
            continue;
        std::string name = line.substr(at + 2);
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        Result get = card_tool(
            "get " + quote(card) + " " + quote(card_path + "/" + name) + " " + quote(out));
        EXPECT_EQ(get.status, 0) << get.out;
    }
    return host_tree(out);
}

std::string PackageTest::fsck_ext(const fs::path& card) {
    std::vector<uint8_t> mbr(512);
    std::ifstream in(card, std::ios::binary);
    in.read(reinterpret_cast<char*>(mbr.data()), 512);
    // The top byte is cast to unsigned before the shift, as a value of 0x80 or more shifted by 24
    // would not fit a signed int.
    auto le32 = [&](size_t at) {
        return mbr[at] | mbr[at + 1] << 8 | mbr[at + 2] << 16 | (uint32_t)mbr[at + 3] << 24;
    };
    // The MBR partition table starts at byte 446 with 16 bytes per entry, so the second entry
    // starts at 462. Its first sector is read from 470 and its sector count from 474, both
    // little-endian.
    const uint32_t first = le32(446 + 16 + 8), count = le32(446 + 16 + 12);
    fs::path volume = dir() / "ext_volume.img";
    // The volume is cut out to a file of its own because fsck.exfat is given a volume, not a
    // partitioned card. The skip and count are in bytes through iflag, which lets dd keep 1 MiB
    // blocks whatever sector the partition starts at. The 64-bit casts keep the products from
    // wrapping at 4 GiB.
    Result dd = run(
        "dd if=" + quote(card) + " of=" + quote(volume) +
        " bs=1M conv=sparse status=none iflag=skip_bytes,count_bytes skip=" +
        std::to_string(uint64_t(first) * 512) + " count=" + std::to_string(uint64_t(count) * 512));
    // A failed copy also gives a non-empty result, so a caller comparing with "" sees it as a
    // failure.
    if (dd.status != 0)
        return "dd: " + dd.out;
    Result fsck = run("fsck.exfat -n " + quote(volume));
    fs::remove(volume);
    return fsck.status == 0 ? "" : fsck.out;
}

fs::path PackageTest::firmware_elf(
    const std::string& name, size_t text_bytes, uint32_t far_address, uint8_t seed) {
    std::string table;
    // Adding i >> 8 shifts the pattern by one for each 256 bytes, so neighbouring blocks differ.
    // With seed 1, byte 0 is 7, byte 1 is 138 and byte 256 is 8.
    for (size_t i = 0; i < text_bytes; i++)
        table += std::to_string((uint8_t)(i * 131 + seed * 7 + (i >> 8))) + ",";
    pkg_test::write_text(
        dir() / (name + ".c"),
        "const unsigned char table[" + std::to_string(text_bytes) + "] = {" + table +
            "};\n"
            "int counter = " +
            std::to_string(0x1000 + seed) +
            ";\n"
            "const char far_table[300] __attribute__((section(\".far\"))) = \"far " +
            std::to_string(seed) +
            "\";\n"
            "void _start(void) { counter += table[counter & 15] + far_table[0]; for (;;); }\n");
    char far[16];
    std::snprintf(far, sizeof(far), "0x%08X", far_address);
    pkg_test::write_text(
        dir() / (name + ".ld"),
        "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 4M\n"
        "         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }\n"
        "SECTIONS {\n"
        "  .text : { *(.text*) *(.rodata*) } > FLASH\n"
        "  .data : { *(.data*) } > RAM AT > FLASH\n"
        "  .bss : { *(.bss*) } > RAM\n"
        "  .far " +
            std::string(far) +
            " : { KEEP(*(.far)) }\n"
            "}\n");
    fs::path elf = dir() / (name + ".elf");
    Result gcc = run(
        "arm-none-eabi-gcc -mcpu=cortex-m33 -mthumb -nostdlib -O1 -T " +
        quote(dir() / (name + ".ld")) + " " + quote(dir() / (name + ".c")) + " -o " + quote(elf));
    EXPECT_EQ(gcc.status, 0) << gcc.out;
    return elf;
}

// The folder is not emptied first, so files from an earlier call with the same name stay in the
// tree.
fs::path PackageTest::resource_tree(const std::string& name, const Tree& tree) {
    fs::path root = dir() / name;
    fs::create_directories(root);
    for (const auto& [path, bytes] : tree) {
        if (!path.empty() && path.back() == '/')
            fs::create_directories(root / path);
        else
            pkg_test::write_file(root / path, bytes);
    }
    return root;
}

Tree host_tree(const fs::path& root) {
    Tree tree;
    // A missing root gives an empty tree, not an exception from the iterator.
    if (!fs::exists(root))
        return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory())
            tree[relative + "/"] = {};
        else
            tree[relative] = pkg_test::read_file(entry.path());
    }
    return tree;
}

void reseal_dfuse(std::vector<uint8_t>& file) {
    // The DFU checksum is the CRC-32 of everything before it without the final complement.
    uint32_t crc = ~(uint32_t)crc32(0, file.data(), (uInt)(file.size() - 4));
    for (int i = 0; i < 4; i++)
        file[file.size() - 4 + i] = (uint8_t)(crc >> (8 * i));
}

std::vector<uint8_t>
dfuse_file(const std::vector<pkg_test::DfuseElement>& elements, uint16_t vendor) {
    std::vector<uint8_t> file;
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            file.push_back((uint8_t)(value >> (8 * i)));
    };
    auto put_text = [&](const std::string& text, size_t size) {
        for (size_t i = 0; i < size; i++)
            file.push_back(i < text.size() ? (uint8_t)text[i] : 0);
    };
    uint32_t target_size = 0;
    for (const auto& element : elements)
        target_size += 8 + (uint32_t)element.data.size();
    put_text("DfuSe", 5);
    put(1, 1);
    // The size field covers the 11-byte prefix, the 274-byte target header and the elements, but
    // not the 16-byte suffix. One element of 9000 bytes gives a target size of 9008, a field of
    // 9293 and a file of 9309 bytes.
    put(11 + 274 + target_size, 4);
    put(1, 1);
    put_text("Target", 6);
    put(0, 1);
    put(1, 4);
    put_text("Internal Flash", 255);
    put(target_size, 4);
    put((uint32_t)elements.size(), 4);
    for (const auto& element : elements) {
        put(element.address, 4);
        put((uint32_t)element.data.size(), 4);
        file.insert(file.end(), element.data.begin(), element.data.end());
    }
    put(0xFFFF, 2);
    put(0xDF11, 2);
    put(vendor, 2);
    put(0x011A, 2);
    put_text("UFD", 3);
    put(16, 1);
    // Four placeholder bytes that reseal_dfuse needs in place before it can write the checksum
    // over them.
    put(0, 4);
    reseal_dfuse(file);
    return file;
}

std::vector<pkg_test::DfuseElement> dfuse_elements_of(const fs::path& file) {
    return pkg_test::dfuse_elements(pkg_test::read_file(file));
}

} // namespace worker_test
