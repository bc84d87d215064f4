// The DfuSe reader judged by dfu-suffix (dfu-util): every file of the independent writer carries
// a suffix dfu-suffix accepts with the identifiers and checksum the reader expects; a suffix
// dfu-suffix adds gives the very same file, which the reader accepts and walks; and for a
// changed byte, dfu-suffix and the reader's CRC check agree.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/dfu_board.h"
#include "support/dfu_writer.h"

using namespace dfu_test;

namespace {

struct SuffixVerdict {
    // True when the tool ended with exit status 0; the reason for a refusal is found only in the
    // output.
    bool valid;
    std::string output;
};

// The path goes into the command unquoted, so it must not contain spaces. Error output is joined
// to the normal output, so a failed expectation can show the tool's own reason.
SuffixVerdict dfu_suffix_check(const std::string& path) {
    std::string output;
    int status = storage_test::run_command("dfu-suffix -c " + path + " 2>&1", &output);
    return {status == 0, output};
}

// The digits are a minimum, filled with zeros: hex(0xAB, 8) gives 0x000000AB. The buffer has room
// for 13 digits besides the 0x and the closing null.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

// Reads the last four bytes, lowest first: 78 56 34 12 gives 0x12345678. The file must have at
// least four bytes. The top byte is cast because a value of 0x80 or more shifted by 24 does not
// fit an int.
uint32_t stored_crc(const std::vector<uint8_t>& bytes) {
    size_t at = bytes.size() - 4;
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

// The order counts, since other tests take images by index 0 and 2. The shapes are an element over
// two pages (8192 + 1808 bytes), a target without elements, two targets with pages out of order
// and an empty element, and 64 full pages plus 3 bytes.
std::vector<Image> images() {
    std::vector<Image> all;
    all.push_back(one_target({Element{kFlashBase, pattern(10000, 1)}}));
    all.push_back(one_target({}));
    Image two;
    two.targets.push_back(Target{
        {Element{kFlashBase + 2 * kPage, pattern(100, 2)},
         Element{kFlashBase, pattern(kPage, 3)}}});
    two.targets.push_back(Target{{Element{kFlashBase + 8 * kPage, {}}}, {}, ""});
    all.push_back(two);
    all.push_back(one_target({Element{kFlashBase, pattern(64 * kPage + 3, 4)}}));
    return all;
}

class DfuOracle : public DfuBoard {};

TEST_F(DfuOracle, DfuSuffixAcceptsEveryWrittenFile) {
    std::vector<Image> all = images();
    std::vector<int> expected_targets;
    for (size_t i = 0; i < all.size(); i++) {
        DfuseFile file = make_dfuse(all[i]);
        SuffixVerdict verdict = dfu_suffix_check(file.path);
        EXPECT_TRUE(verdict.valid) << verdict.output;
        // Labels, tabs and digits have to match the tool's print character for character. The
        // expected checksum is read from the file's own last bytes, so this shows that both sides
        // find the same value there.
        for (const std::string& field :
             {std::string("BCD device:\t0xFFFF"),
              std::string("Product ID:\t0xDF11"),
              std::string("Vendor ID:\t0x0483"),
              std::string("BCD DFU:\t0x011A"),
              std::string("Length:\t\t16"),
              "CRC:\t\t" + hex(stored_crc(file.bytes), 8)})
            EXPECT_NE(verdict.output.find(field), std::string::npos) << field << verdict.output;
        put("f" + std::to_string(i) + ".dfu", file.bytes);
        // A target without elements still counts, so the expected list is 1, 1, 2, 1.
        expected_targets.push_back(int(all[i].targets.size()));
    }
    std::vector<int> targets;
    std::vector<bool> crcs;
    run([&](Storage* storage) {
        for (size_t i = 0; i < all.size(); i++) {
            File* file = open_for_reading(storage, ("/ext/f" + std::to_string(i) + ".dfu").c_str());
            targets.push_back(dfu_file_validate_headers(file, &zel_dfu_params));
            crcs.push_back(dfu_file_validate_crc(file, nullptr, nullptr));
            storage_file_free(file);
        }
    });
    EXPECT_EQ(targets, expected_targets);
    EXPECT_EQ(crcs, std::vector<bool>(all.size(), true));
}

TEST_F(DfuOracle, ASuffixAddedByDfuSuffixIsAccepted) {
    Image image = images()[2];
    std::vector<uint8_t> ours = make_dfuse(image).bytes;
    // Cleared only after the reference bytes were built, so both files come from the same image
    // and differ by the suffix alone.
    image.suffix = false;
    DfuseFile bare = make_dfuse(image);
    std::string output;
    ASSERT_EQ(
        storage_test::run_command(
            "dfu-suffix -v 0483 -p df11 -d ffff -S 011a -a " + bare.path + " 2>&1", &output),
        0)
        << output;
    // One byte of room more than expected, so a longer file shows: reading only ours.size() bytes
    // would cut off a surplus and compare equal. The resize then shrinks the vector to what was
    // really read. The file is read back because the tool changes it on disk.
    std::vector<uint8_t> theirs(ours.size() + 1);
    FILE* f = std::fopen(bare.path.c_str(), "rb");
    theirs.resize(std::fread(theirs.data(), 1, theirs.size(), f));
    std::fclose(f);
    EXPECT_EQ(theirs, ours);

    put("fw.dfu", theirs);
    uint8_t targets = 0;
    bool crc = false, walked = false;
    Recording recording;
    run_with_file("fw.dfu", [&](File* file) {
        targets = dfu_file_validate_headers(file, &zel_dfu_params);
        crc = dfu_file_validate_crc(file, nullptr, nullptr);
        DfuUpdateTask task = recording_task(&recording);
        walked = dfu_file_process_targets(&task, file, targets);
    });
    EXPECT_EQ(targets, 2);
    EXPECT_TRUE(crc);
    EXPECT_TRUE(walked);
    // The page number is the distance from the flash base divided by the page size, so the element
    // two pages up gives 2. Blocks come in file order, 2 before 0, and the empty element at page 8
    // hands over none.
    EXPECT_EQ(block_sizes(recording), (std::vector<std::pair<int, size_t>>{{2, 100}, {0, 8192}}));
}

// Device 0x0000 is a good suffix to dfu-suffix, but not this device's.
TEST_F(DfuOracle, AnotherDeviceIsAGoodSuffixYetRefused) {
    Image image = images()[0];
    image.device = 0x0000;
    DfuseFile file = make_dfuse(image);
    SuffixVerdict verdict = dfu_suffix_check(file.path);
    EXPECT_TRUE(verdict.valid) << verdict.output;
    EXPECT_NE(verdict.output.find("BCD device:\t0x0000"), std::string::npos) << verdict.output;
    put("fw.dfu", file.bytes);
    // Starts at 1, so the 0 below has to come from the check. The checksum was made over the
    // changed device field, which is why the CRC check still passes.
    uint8_t targets = 1;
    bool crc = false;
    run_with_file("fw.dfu", [&](File* f) {
        targets = dfu_file_validate_headers(f, &zel_dfu_params);
        crc = dfu_file_validate_crc(f, nullptr, nullptr);
    });
    EXPECT_EQ(targets, 0);
    EXPECT_TRUE(crc);
}

TEST_F(DfuOracle, DfuSuffixAndTheCrcCheckAgreeOnAChangedByte) {
    std::vector<uint8_t> bytes = make_dfuse(images()[2]).bytes;
    const size_t n = bytes.size();
    // The offsets cover each kind of part: prefix (0, 6, 10), target prefix (11, 150), element
    // headers (285, 290, 400), the last image byte (n - 17), and in the suffix the identifiers and
    // version (n - 16 to n - 10), signature (n - 8), length (n - 5) and the checksum itself (n -
    // 4, n - 1).
    const size_t positions[] = {
        0,
        6,
        10,
        11,
        150,
        285,
        290,
        400,
        n - 17,
        n - 16,
        n - 14,
        n - 12,
        n - 10,
        n - 8,
        n - 5,
        n - 4,
        n - 1};
    std::vector<bool> theirs;
    for (size_t at : positions) {
        // A fresh copy per offset, so each file differs from the good one in a single bit.
        std::vector<uint8_t> changed = bytes;
        changed[at] ^= 0x10;
        std::string path = scratch_file(changed);
        theirs.push_back(dfu_suffix_check(path).valid);
        put("c" + std::to_string(at) + ".dfu", changed);
    }
    std::vector<bool> ours;
    run([&](Storage* storage) {
        for (size_t at : positions) {
            File* file =
                open_for_reading(storage, ("/ext/c" + std::to_string(at) + ".dfu").c_str());
            ours.push_back(dfu_file_validate_crc(file, nullptr, nullptr));
            storage_file_free(file);
        }
    });
    EXPECT_EQ(ours, theirs);
    // Agreement alone would also hold if both sides accepted every change, so the refusal is
    // checked separately.
    EXPECT_EQ(ours, std::vector<bool>(std::size(positions), false));
}

} // namespace
