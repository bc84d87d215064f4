// DfuSe files of arbitrary bytes through the checks and the element walk, each judged against a
// plain reading of the format written here: the CRC check against zlib, the header check field
// by field, and the walk block by block (page number, bytes, where they came from) and in its
// result. The address callback refuses the addresses of one chosen page slot and the page
// callback refuses a chosen block, so skipping, refusing and aborting are driven too.
//
// The whole input is the file; the choices are read from its end by FuzzedDataProvider without
// removing anything, so a real DfuSe file is a good seed as it is.

#include <toolbox/update_lib/dfu/dfu_file.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_runtime.h"

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kFlashSize = 4u << 20;
constexpr uint32_t kPage = 8192;
constexpr const char* kPath = "/ext/fw.dfu";

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "dfu contract broken: %s\n", what);
    abort();
}

struct Block {
    int page;
    const uint8_t* data; // into the input (expected) or a copy (handed over)
    size_t length;
};

struct Choices {
    int refused_slot;  // addresses whose page number modulo 8 is this are refused; 8: none
    int refused_block; // the page callback refuses this block (counting from 0); -1: none
};

Choices choices;
std::vector<std::vector<uint8_t>> handed;
std::vector<int> handed_pages;
int block_calls;

bool address_allowed(uint32_t address) {
    return int((address / kPage) % 8) != choices.refused_slot;
}

bool take_block(uint8_t page, const uint8_t* data, uint16_t length) {
    if (length == 0 || length > kPage)
        broken("block length outside 1..8192");
    if (block_calls++ == choices.refused_block)
        return false;
    handed.emplace_back(data, data + length);
    handed_pages.push_back(page);
    return true;
}

void check_progress(uint8_t progress, void* context) {
    if (progress > 100 || context != &choices)
        broken("progress above 100 or without its context");
}

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

uint8_t expected_targets(const uint8_t* data, size_t size) {
    if (size < 27 || memcmp(data, "DfuSe", 5) != 0 || data[5] != 1 || le32(data + 6) != size - 16)
        return 0;
    const uint8_t* suffix = data + size - 16;
    if (suffix[11] != 16 || le16(suffix + 6) != 0x011A || le16(suffix + 4) != 0x0483 ||
        le16(suffix + 2) != 0xDF11 || le16(suffix) != 0xFFFF || memcmp(suffix + 8, "UFD", 3) != 0)
        return 0;
    return data[10];
}

// What the walk does with an element, read from the format alone: written (0), passed over
// (1: refused by the address callback and without a byte in the flash 0x08000000..0x08400000),
// or the file refused (2: off a page start, refused yet holding flash bytes, or not on pages
// 0..255 of the flash).
int expected_place(uint32_t address, uint32_t length, bool with_address_cb) {
    const uint64_t end = uint64_t(address) + length;
    if (address % kPage != 0)
        return 2;
    if (with_address_cb && (!address_allowed(address) || !address_allowed(address + length))) {
        bool outside = length == 0 || end <= kBase || address >= kBase + kFlashSize;
        return outside ? 1 : 2;
    }
    if (length == 0)
        return 0;
    if (address < kBase || end > kBase + kFlashSize || (end - 1 - kBase) / kPage > 255)
        return 2;
    return 0;
}

// Whether the targets describe what can be written whole: each starts with "Target", its
// elements fill its dwTargetSize exactly, every element is written or passed over, no two
// written elements cover one flash page (the second would erase the first), and something is
// written. Read before anything is written.
bool expected_layout(const uint8_t* data, size_t size, unsigned targets, bool with_address_cb) {
    const uint64_t end = size > 16 ? size - 16 : 0;
    uint64_t pos = 11;
    std::vector<bool> covered(256);
    bool writes = false;
    for (unsigned t = 0; t < targets; t++) {
        if (pos + 274 > end || memcmp(data + pos, "Target", 6) != 0)
            return false;
        uint64_t left = le32(data + pos + 266);
        uint32_t elements = le32(data + pos + 270);
        pos += 274;
        for (uint32_t e = 0; e < elements; e++) {
            if (pos + 8 > end)
                return false;
            uint32_t address = le32(data + pos), length = le32(data + pos + 4);
            pos += 8;
            if (left < 8 + uint64_t(length) || length > end - pos)
                return false;
            left -= 8 + uint64_t(length);
            int place = expected_place(address, length, with_address_cb);
            if (place == 2)
                return false;
            for (uint64_t at = address; place == 0 && at < uint64_t(address) + length;
                 at += kPage) {
                if (covered[(at - kBase) / kPage])
                    return false;
                covered[(at - kBase) / kPage] = true;
                writes = true;
            }
            pos += length;
        }
        if (left != 0)
            return false;
    }
    return writes;
}

// The walk as the format reads: only the image (all but the last 16 bytes) is walked, and
// nothing of it unless its layout is sound.
bool expected_walk(
    const uint8_t* data,
    size_t size,
    unsigned targets,
    bool with_address_cb,
    std::vector<Block>* out) {
    if (!expected_layout(data, size, targets, with_address_cb))
        return false;
    uint64_t pos = 11;
    int blocks = 0;
    for (unsigned t = 0; t < targets; t++) {
        uint32_t elements = le32(data + pos + 270);
        pos += 274;
        for (uint32_t e = 0; e < elements; e++) {
            uint32_t address = le32(data + pos), length = le32(data + pos + 4);
            pos += 8;
            if (expected_place(address, length, with_address_cb) == 1) {
                pos += length;
                continue;
            }
            for (uint32_t offset = 0; offset < length; offset += kPage) {
                uint64_t at = uint64_t(address) + offset;
                if (blocks++ == choices.refused_block)
                    return false;
                uint32_t piece = length - offset < kPage ? length - offset : kPage;
                out->push_back(Block{int((at - kBase) / kPage), data + pos + offset, piece});
            }
            pos += length;
        }
    }
    return true;
}

void walk(File* file, const uint8_t* data, size_t size, uint8_t targets, bool with_address_cb) {
    handed.clear();
    handed_pages.clear();
    block_calls = 0;
    DfuUpdateTask task = {
        take_block, check_progress, with_address_cb ? address_allowed : nullptr, &choices};
    bool result = dfu_file_process_targets(&task, file, targets);

    std::vector<Block> expected;
    if (result != expected_walk(data, size, targets, with_address_cb, &expected))
        broken("walk result");
    if (handed.size() != expected.size())
        broken("number of blocks");
    for (size_t i = 0; i < expected.size(); i++)
        if (handed_pages[i] != expected[i].page || handed[i].size() != expected[i].length ||
            memcmp(handed[i].data(), expected[i].data, expected[i].length) != 0)
            broken("block page, length or bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty file is left out: the storage fake cannot read one yet (a null memcpy source).
    if (size == 0 || size > (1u << 20))
        return 0;
    FuzzedDataProvider provider(data, size);
    choices.refused_slot = provider.ConsumeIntegralInRange(0, 8);
    choices.refused_block = provider.ConsumeIntegralInRange(-1, 40);

    fuzz_fs_reset();
    fuzz_fs_put(kPath, data, size);
    File* file = storage_file_alloc(fuzz_storage());
    if (!storage_file_open(file, kPath, FSAM_READ, FSOM_OPEN_EXISTING))
        broken("open");

    bool crc = dfu_file_validate_crc(file, nullptr, nullptr);
    if (crc != (crc32(0, data, uInt(size)) == 0xFFFFFFFFu))
        broken("CRC check");
    uint8_t targets = dfu_file_validate_headers(file, &zel_dfu_params);
    if (targets != expected_targets(data, size))
        broken("header check");

    // Walk what the header check admits, and also whatever count the bytes claim.
    uint8_t claimed = size > 10 ? data[10] : 1;
    walk(file, data, size, targets ? targets : claimed, false);
    walk(file, data, size, targets ? targets : claimed, true);

    storage_file_free(file);
    return 0;
}
