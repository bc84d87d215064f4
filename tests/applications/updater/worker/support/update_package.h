#pragma once
// Packages and cards for the update tests, made by the real tools: firmware ELF files by
// arm-none-eabi-gcc, packages by `vornish-pkg build`, cards by `vornish-card create` with the
// package put on by `vornish-pkg install`; what the firmware left on a card is taken off with
// `vornish-card get` and judged by fsck.exfat.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pkg_test_support.h"

namespace worker_test {

namespace fs = std::filesystem;

// The inputs of `vornish-pkg build`; empty fields are left out of the package.
struct PackageInputs {
    fs::path dfu;       // an ELF file, or "FILE@ADDRESS"
    fs::path radio;     // the SiWx917 network processor's image
    fs::path app;       // its application image
    fs::path resources; // a folder
    int target = -1;    // -1: the board's
};

// Each host file of a folder tree, by its path relative to the tree ("a/b.txt"), and each folder
// as "a/" with empty contents.
using Tree = std::map<std::string, std::vector<uint8_t>>;

class PackageTest : public pkg_test::ScratchTest {
  protected:
    // A fresh, empty 400 MiB card image (copied from one made once per process).
    fs::path new_card(const std::string& name = "card.img");
    // `vornish-pkg build dir()/name` from the inputs (the stage is made here); the package folder.
    fs::path build(const std::string& name, const PackageInputs& inputs);
    // `vornish-pkg install --force` (a package that fails verify is installed all the same).
    void install(const fs::path& card, const fs::path& package);
    // `vornish-card` with the given arguments; its exit status and output.
    pkg_test::Result card_tool(const std::string& arguments);
    // The card's tree below `card_path` (taken off with vornish-card get).
    Tree card_tree(const fs::path& card, const std::string& card_path = "/ext");
    // fsck.exfat -n on the card's /ext volume: its output when it is not clean, else "".
    std::string fsck_ext(const fs::path& card);
    // An ELF for the flash: `text_bytes` of constant data in .text at 0x08000000, an initialised
    // word in .data loaded behind it, and 300 bytes in a section of its own at `far_address`.
    fs::path
    firmware_elf(const std::string& name, size_t text_bytes, uint32_t far_address, uint8_t seed);
    // A resource tree under dir()/name: files (by relative path) and empty folders ("x/").
    fs::path resource_tree(const std::string& name, const Tree& tree);
};

// A host folder's tree, as card_tree gives it.
Tree host_tree(const fs::path& root);

// The DFU suffix's checksum made right again after a test changed bytes of a DfuSe file.
void reseal_dfuse(std::vector<uint8_t>& file);

// A DfuSe file of one target holding `elements` as given (any address, pages shared or not),
// with the suffix of this device unless told otherwise.
std::vector<uint8_t>
dfuse_file(const std::vector<pkg_test::DfuseElement>& elements, uint16_t vendor = 0x0483);

// The elements of the DfuSe file, in flash order, with the flash they describe.
std::vector<pkg_test::DfuseElement> dfuse_elements_of(const fs::path& file);

} // namespace worker_test
