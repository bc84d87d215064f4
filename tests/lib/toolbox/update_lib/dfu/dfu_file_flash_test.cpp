// A DfuSe image written into the simulated internal flash by a walk whose page callback
// programs each page, then checked by a second walk whose page callback compares it.
#include <gtest/gtest.h>

#include <cstring>

#include <hal/flash/kova_hal_flash.h>

#include "support/dfu_board.h"
#include "support/dfu_writer.h"

using namespace dfu_test;

namespace {

// Reports success for every page, as the programming call gives nothing back here. Whether the
// bytes arrived is left to the comparing walk.
bool program_block(uint8_t page, const uint8_t* data, uint16_t length) {
    kova_hal_flash_program_page(page, data, length);
    return true;
}

bool compare_block(uint8_t page, const uint8_t* data, uint16_t length) {
    // Pages are counted from the flash base, so page 8 begins 8 page sizes above it. Only length
    // bytes are compared, so the rest of a short last page is not looked at.
    uint32_t address = kova_hal_flash_get_base() + page * kova_hal_flash_get_page_size();
    return memcmp(kova_hal_flash_get_memory(address, length), data, length) == 0;
}

bool inside_flash(uint32_t address) {
    return address >= kova_hal_flash_get_base() && address <= kova_hal_flash_get_free_end_address();
}

// The two tasks differ only in the page callback, so both walks accept the same addresses.
const DfuUpdateTask kProgram = {program_block, nullptr, inside_flash, nullptr};
const DfuUpdateTask kCompare = {compare_block, nullptr, inside_flash, nullptr};

// Returns a copy, so the bytes can be checked after the board's run has ended.
std::vector<uint8_t> read_flash(uint32_t address, size_t size) {
    const uint8_t* memory = kova_hal_flash_get_memory(address, size);
    return {memory, memory + size};
}

class DfuFlash : public DfuBoard {
  protected:
    const std::vector<uint8_t> first = pattern(10000, 1);
    const std::vector<uint8_t> second = pattern(2 * kPage + 100, 2);
    // Page 8 leaves pages 2 to 7 between the elements untouched, which the first test checks.
    const uint32_t second_address = kFlashBase + 8 * kPage;

    Image image(const std::vector<uint8_t>& second_data) const {
        return one_target({Element{kFlashBase, first}, Element{second_address, second_data}});
    }

    // Built on the machine of the base class, which therefore exists before it and outlives it.
    sim::FlashModel flash{board.machine()};
};

TEST_F(DfuFlash, WritesTwoElementsAndVerifiesThem) {
    put("fw.dfu", make_dfuse(image(second)).bytes);
    bool written = false, verified = false;
    std::vector<uint8_t> first_area, between, second_area;
    run_with_file("fw.dfu", [&](File* file) {
        uint8_t targets = dfu_file_validate_headers(file, &zel_dfu_params);
        written = dfu_file_process_targets(&kProgram, file, targets);
        verified = dfu_file_process_targets(&kCompare, file, targets);
        first_area = read_flash(kFlashBase, 2 * kPage);
        between = read_flash(kFlashBase + 2 * kPage, 6 * kPage);
        second_area = read_flash(second_address, 3 * kPage);
    });
    EXPECT_TRUE(written);
    EXPECT_TRUE(verified);

    std::vector<uint8_t> expected_first = first;
    // What the image does not cover in the last page must still read 0xFF, the erased state.
    expected_first.resize(2 * kPage, 0xFF);
    EXPECT_EQ(first_area, expected_first);
    EXPECT_EQ(between, std::vector<uint8_t>(6 * kPage, 0xFF));
    std::vector<uint8_t> expected_second = second;
    expected_second.resize(3 * kPage, 0xFF);
    EXPECT_EQ(second_area, expected_second);
}

// The comparing walk fails for flash that differs from the file in one byte of the last block.
TEST_F(DfuFlash, VerifyingFindsADifferentByte) {
    std::vector<uint8_t> changed = second;
    // Flips one bit of the last byte, in the 100-byte block after two full pages, so a walk that
    // ignored the short block would miss it.
    changed.back() ^= 0x40;
    put("fw.dfu", make_dfuse(image(second)).bytes);
    put("other.dfu", make_dfuse(image(changed)).bytes);
    bool written = false, same = false, other = true;
    run([&](Storage* storage) {
        File* file = open_for_reading(storage, "/ext/fw.dfu");
        written = dfu_file_process_targets(&kProgram, file, 1);
        // Walks the same open file again without a rewind, so each walk must find its own starting
        // position.
        same = dfu_file_process_targets(&kCompare, file, 1);
        storage_file_free(file);
        file = open_for_reading(storage, "/ext/other.dfu");
        // other.dfu is only compared and never programmed: the flash still holds fw.dfu.
        other = dfu_file_process_targets(&kCompare, file, 1);
        storage_file_free(file);
    });
    EXPECT_TRUE(written);
    EXPECT_TRUE(same);
    EXPECT_FALSE(other);
}

} // namespace
