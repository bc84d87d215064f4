/*
 * Turns pieces of firmware into a DfuSe file in two steps. dfuse_place_pieces() sorts the pieces,
 * refuses bad ones and merges them into page-aligned elements; dfuse_image() then serialises those
 * elements between the file prefix and the DFU suffix. The image grows front to back in one
 * vector, with its size fields written as zero and patched once the contents are known. The
 * checksum goes in last because it covers everything before it.
 */
#include "dfuse_image.h"

#include <algorithm>
#include <cstdio>

#include <zlib.h>

#include "pkg_error.h"

namespace vornish_pkg {

namespace {

// Bytes from the "Target" signature up to the first element: 6 + 1 + 4 + 255 + 4 + 4 = 274. The
// target's size field leaves them out.
constexpr size_t kTargetPrefixSize = 274;
constexpr size_t kSuffixSize = 16;

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out.push_back((uint8_t)(value >> (8 * i)));
}

void put_text(std::vector<uint8_t>& out, const char* text) {
    while (*text)
        out.push_back((uint8_t)*text++);
}

void put_le_at(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++)
        out[offset + i] = (uint8_t)(value >> (8 * i));
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", (unsigned long long)value);
    return text;
}

} // namespace

std::vector<DfuElement> dfuse_place_pieces(std::vector<FlashPiece> pieces) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const FlashPiece& a, const FlashPiece& b) {
        return a.address < b.address;
    });
    std::vector<DfuElement> elements;
    uint64_t previous_end = 0;
    const FlashPiece* previous = nullptr;
    for (const FlashPiece& piece : pieces) {
        // Summed in 64 bits, since a piece may end exactly at 0x100000000, where a 32-bit sum
        // would wrap to 0.
        uint64_t end = (uint64_t)piece.address + piece.data.size();
        if (piece.data.empty())
            throw PkgError(piece.origin + " has no bytes to place");
        if (end > 0x100000000ull) {
            throw PkgError(
                piece.origin + " (" + std::to_string(piece.data.size()) + " bytes at " +
                hex(piece.address) + ") runs past the end of the 32-bit address space");
        }
        if (previous && piece.address < previous_end) {
            throw PkgError(
                piece.origin + " at " + hex(piece.address) + " overlaps " + previous->origin +
                ", which ends at " + hex(previous_end));
        }
        uint32_t page_start = piece.address - piece.address % kFlashPageSize;
        // With 100 bytes at 0x08000000 and the next piece at 0x08000100, the page start 0x08000000
        // lies below the previous end 0x08000064, so both share an element. Had the first piece
        // ended at 0x08002000, a piece starting there would open a new one.
        bool shares_page = !elements.empty() && page_start < previous_end;
        if (!shares_page)
            elements.push_back(DfuElement{page_start, {}});
        DfuElement& element = elements.back();
        // Pads from the element's current end up to the piece, 156 bytes in that example. This
        // can't shrink the data, because overlaps were refused above.
        element.data.resize(piece.address - element.address, 0xFF);
        element.data.insert(element.data.end(), piece.data.begin(), piece.data.end());
        previous_end = end;
        previous = &piece;
    }
    return elements;
}

std::vector<uint8_t> dfuse_image(const std::vector<DfuElement>& elements) {
    std::vector<uint8_t> out;
    put_text(out, "DfuSe");
    out.push_back(1);  // bVersion
    put_le(out, 0, 4); // DFUImageSize, set below
    out.push_back(1);  // bTargets

    size_t target_start = out.size();
    put_text(out, "Target");
    out.push_back(0);                // bAlternateSetting
    put_le(out, 0, 4);               // bTargetNamed: no name
    out.resize(out.size() + 255, 0); // szTargetName
    put_le(out, 0, 4);               // dwTargetSize, set below
    put_le(out, elements.size(), 4);
    for (const DfuElement& element : elements) {
        put_le(out, element.address, 4);
        put_le(out, element.data.size(), 4);
        out.insert(out.end(), element.data.begin(), element.data.end());
    }
    size_t target_size = out.size() - target_start - kTargetPrefixSize;
    if (out.size() + kSuffixSize > 0xFFFFFFFFull)
        throw PkgError("the firmware image is too large for a DfuSe file");
    // dwTargetSize sits 6 + 1 + 4 + 255 = 266 bytes into the target.
    put_le_at(out, target_start + 266, (uint32_t)target_size);
    // Offset 6 follows the 5-byte signature and the version byte. The size is taken before the
    // suffix is appended, so it excludes those 16 bytes.
    put_le_at(out, 6, (uint32_t)out.size());

    put_le(out, kDfuDevice, 2);
    put_le(out, kDfuProduct, 2);
    put_le(out, kDfuVendor, 2);
    put_le(out, 0x011A, 2); // bcdDFU
    put_text(out, "UFD");
    out.push_back((uint8_t)kSuffixSize);
    // The DFU checksum: CRC-32 from all ones without the final complement, i.e. zlib's value
    // complemented. A reader's CRC-32 over the whole file then comes out as 0xFFFFFFFF.
    uint32_t crc = ~(uint32_t)crc32(0, out.data(), (uInt)out.size());
    put_le(out, crc, 4);
    return out;
}

} // namespace vornish_pkg
