#pragma once
// DfuSe files for the tests of the firmware's reader, made by an independent writer
// (tests/lib/toolbox/update_lib/dfu/make_dfuse.py, Python's standard library and zlib.crc32).
// Every field can be set wrong on purpose; unset fields take the values this device accepts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dfu_test {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kPage = 8192;

struct Element {
    uint32_t address;
    std::vector<uint8_t> data;
    std::optional<uint32_t> declared_size; // dwElementSize, when not data.size()
};

struct Target {
    std::vector<Element> elements;
    std::optional<uint32_t> declared_elements; // dwNbElements, when not elements.size()
    std::string name = "Internal Flash";
    std::optional<uint32_t> declared_size; // dwTargetSize, when not what the elements take
    std::string signature = "Target";      // 6 letters
};

struct Image {
    std::vector<Target> targets;
    std::optional<uint32_t> declared_targets; // bTargets, when not targets.size()
    std::string signature = "DfuSe";
    int version = 1;
    int64_t image_size_delta = 0; // added to DFUImageSize
    std::optional<size_t> cut;    // keep this many bytes of the image, then add the suffix
    uint16_t vendor = 0x0483;
    uint16_t product = 0xDF11;
    uint16_t device = 0xFFFF;
    uint16_t bcd_dfu = 0x011A;
    std::string dfu_signature = "UFD"; // 3 letters
    int suffix_length = 16;
    bool suffix = true; // false: the image alone, for dfu-suffix to complete
};

struct DfuseFile {
    std::string path; // on the host, until the test process ends
    std::vector<uint8_t> bytes;
};

// Runs the writer; a writer failure fails the calling test (and returns no bytes).
DfuseFile make_dfuse(const Image& image);

// Bytes that differ from page to page and element to element.
std::vector<uint8_t> pattern(size_t size, uint8_t seed);

// An image of one target holding the given elements.
Image one_target(std::vector<Element> elements);

// Writes bytes to a new file in this process's scratch folder; its path.
std::string scratch_file(const std::vector<uint8_t>& bytes);

} // namespace dfu_test
