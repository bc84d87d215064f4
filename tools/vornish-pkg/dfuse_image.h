#pragma once
// DfuSe files for the device's internal flash: one target named "Target" whose elements are
// placed on whole flash pages, inside the DFU 1.1a suffix of the device's identifiers.
#include <cstdint>
#include <string>
#include <vector>

namespace vornish_pkg {

// Bytes to be placed at an address, and where they came from (for messages).
struct FlashPiece {
    uint32_t address = 0;
    std::vector<uint8_t> data;
    std::string origin;
};

// One element of the file.
struct DfuElement {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

constexpr uint32_t kFlashPageSize = 8192;
// The device's internal flash, where the update writes firmware.
constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashSize = 4u << 20;
constexpr uint16_t kDfuVendor = 0x0483;
constexpr uint16_t kDfuProduct = 0xDF11;
constexpr uint16_t kDfuDevice = 0xFFFF;

// The device takes elements only at page starts and programs each page whole (erase, then
// write), so every element starts on a page: a piece that does not is extended downwards with
// 0xFF, what the erased page holds there anyway. Pieces that share a page are joined into one
// element (the gap filled with 0xFF): as separate elements the second would erase the page
// again and lose the first one's bytes. PkgError for empty or overlapping pieces and pieces
// that run past the 32-bit address space.
std::vector<DfuElement> dfuse_place_pieces(std::vector<FlashPiece> pieces);

// The whole file: prefix, the target and its elements, suffix with the DFU checksum.
std::vector<uint8_t> dfuse_image(const std::vector<DfuElement>& elements);

} // namespace vornish_pkg
