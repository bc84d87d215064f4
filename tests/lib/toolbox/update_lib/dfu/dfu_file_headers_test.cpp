// Checking a whole DfuSe file before it is used: the CRC-32 over every byte, and the prefix and
// suffix against this device's identifiers. Files come from the independent writer.
#include <gtest/gtest.h>

#include <functional>

#include "support/dfu_board.h"
#include "support/dfu_writer.h"

using namespace dfu_test;

namespace {

Image two_targets() {
    Image image;
    image.targets.push_back(Target{{Element{kFlashBase, pattern(300, 1)}}});
    image.targets.push_back(
        Target{{Element{kFlashBase + 4 * kPage, pattern(20, 2)}, Element{kFlashBase, {}}}});
    return image;
}

class DfuHeaders : public DfuBoard {};

TEST_F(DfuHeaders, AcceptsAFileOfThisDeviceWithItsTargetCount) {
    put("fw.dfu", make_dfuse(two_targets()).bytes);
    uint8_t targets = 0;
    bool crc = false;
    run_with_file("fw.dfu", [&](File* file) {
        targets = dfu_file_validate_headers(file, &zel_dfu_params);
        crc = dfu_file_validate_crc(file, nullptr, nullptr);
    });
    EXPECT_EQ(targets, 2);
    EXPECT_TRUE(crc);
    EXPECT_EQ(messages(), "");
}

struct Refusal {
    const char* name;
    std::function<void(Image&)> change;
    DfuFileFault fault; // what the check names (a file without targets passes it with 0)
};

// Each file is whole and its checksum right: only the named field is wrong.
const Refusal kRefusals[] = {
    {"image size one more", [](Image& i) { i.image_size_delta = 1; }, DfuFileFaultImageSize},
    {"image size one less", [](Image& i) { i.image_size_delta = -1; }, DfuFileFaultImageSize},
    {"signature", [](Image& i) { i.signature = "DfuSf"; }, DfuFileFaultPrefixSignature},
    {"version 0", [](Image& i) { i.version = 0; }, DfuFileFaultPrefixVersion},
    {"version 2", [](Image& i) { i.version = 2; }, DfuFileFaultPrefixVersion},
    {"vendor", [](Image& i) { i.vendor = 0x0484; }, DfuFileFaultSuffixIdentifiers},
    {"product", [](Image& i) { i.product = 0xDF10; }, DfuFileFaultSuffixIdentifiers},
    {"device 0x0000", [](Image& i) { i.device = 0x0000; }, DfuFileFaultSuffixIdentifiers},
    {"device 0xFFFE", [](Image& i) { i.device = 0xFFFE; }, DfuFileFaultSuffixIdentifiers},
    {"DFU version 1.0", [](Image& i) { i.bcd_dfu = 0x0100; }, DfuFileFaultSuffixDfuVersion},
    {"suffix length 15", [](Image& i) { i.suffix_length = 15; }, DfuFileFaultSuffixLength},
    {"suffix signature", [](Image& i) { i.dfu_signature = "UFE"; }, DfuFileFaultSuffixSignature},
    {"suffix signature reversed",
     [](Image& i) { i.dfu_signature = "DFU"; },
     DfuFileFaultSuffixSignature},
    {"no targets", [](Image& i) { i.declared_targets = 0; }, DfuFileFaultNone},
    {"no suffix", [](Image& i) { i.suffix = false; }, DfuFileFaultImageSize},
};

TEST_F(DfuHeaders, RefusesEachWrongFieldAndNamesIt) {
    for (size_t i = 0; i < std::size(kRefusals); i++) {
        Image image = two_targets();
        kRefusals[i].change(image);
        put("f" + std::to_string(i) + ".dfu", make_dfuse(image).bytes);
    }
    std::vector<int> targets;
    std::vector<DfuFileFault> faults;
    run([&](Storage* storage) {
        for (size_t i = 0; i < std::size(kRefusals); i++) {
            File* file = open_for_reading(storage, ("/ext/f" + std::to_string(i) + ".dfu").c_str());
            targets.push_back(dfu_file_validate_headers(file, &zel_dfu_params));
            uint8_t checked = 0xFF;
            faults.push_back(dfu_file_check_headers(file, &zel_dfu_params, &checked));
            EXPECT_EQ(checked, 0) << kRefusals[i].name;
            storage_file_free(file);
        }
    });
    ASSERT_EQ(targets.size(), std::size(kRefusals));
    for (size_t i = 0; i < targets.size(); i++) {
        EXPECT_EQ(targets[i], 0) << kRefusals[i].name;
        EXPECT_EQ(faults[i], kRefusals[i].fault) << kRefusals[i].name;
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(DfuHeaders, AcceptsOtherIdentifiersWhenTheyAreTheReference) {
    Image image = two_targets();
    image.device = 0x0000;
    put("fw.dfu", make_dfuse(image).bytes);
    uint8_t ours = 1, theirs = 0;
    run_with_file("fw.dfu", [&](File* file) {
        ours = dfu_file_validate_headers(file, &zel_dfu_params);
        DfuValidationParams other = {.vendor = 0x0483, .product = 0xDF11, .device = 0x0000};
        theirs = dfu_file_validate_headers(file, &other);
    });
    EXPECT_EQ(ours, 0);
    EXPECT_EQ(theirs, 2);
}

// A good file cut anywhere (its suffix gone or in pieces) fails both checks.
TEST_F(DfuHeaders, RefusesAFileCutAnywhere) {
    std::vector<uint8_t> whole = make_dfuse(two_targets()).bytes;
    const size_t cuts[] = {
        0,
        1,
        5,
        10,
        11,
        12,
        16,
        26,
        27,
        100,
        285,
        290,
        300,
        whole.size() - 17,
        whole.size() - 16,
        whole.size() - 15,
        whole.size() - 4,
        whole.size() - 1};
    for (size_t cut : cuts)
        put("c" + std::to_string(cut) + ".dfu", {whole.begin(), whole.begin() + long(cut)});
    std::vector<std::pair<int, bool>> results;
    run([&](Storage* storage) {
        for (size_t cut : cuts) {
            File* file =
                open_for_reading(storage, ("/ext/c" + std::to_string(cut) + ".dfu").c_str());
            int targets = dfu_file_validate_headers(file, &zel_dfu_params);
            results.emplace_back(targets, dfu_file_validate_crc(file, nullptr, nullptr));
            storage_file_free(file);
        }
    });
    ASSERT_EQ(results.size(), std::size(cuts));
    for (size_t i = 0; i < results.size(); i++) {
        EXPECT_EQ(results[i].first, 0) << "cut at " << cuts[i];
        EXPECT_FALSE(results[i].second) << "cut at " << cuts[i];
    }
}

// Every single byte of a small file changed in turn, suffix included: the CRC check fails each
// time, and passes again once the byte is restored.
TEST_F(DfuHeaders, CrcFailsForAChangedByteAnywhere) {
    std::vector<uint8_t> bytes = make_dfuse(two_targets()).bytes;
    put("fw.dfu", bytes);
    std::vector<size_t> accepted;
    bool restored = false;
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/fw.dfu", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        for (size_t i = 0; i < bytes.size(); i++) {
            uint8_t changed = bytes[i] ^ uint8_t(1u << (i % 8));
            storage_file_seek(file, uint32_t(i), true);
            storage_file_write(file, &changed, 1);
            if (dfu_file_validate_crc(file, nullptr, nullptr))
                accepted.push_back(i);
            storage_file_seek(file, uint32_t(i), true);
            storage_file_write(file, &bytes[i], 1);
        }
        restored = dfu_file_validate_crc(file, nullptr, nullptr);
        storage_file_free(file);
    });
    EXPECT_EQ(accepted, std::vector<size_t>{});
    EXPECT_TRUE(restored);
}

void record_crc_progress(uint8_t progress, void* context) {
    static_cast<std::vector<int>*>(context)->push_back(progress);
}

TEST_F(DfuHeaders, CrcProgressReachesTheCallersContext) {
    Image image = one_target({Element{kFlashBase, pattern(5000, 3)}});
    put("fw.dfu", make_dfuse(image).bytes);
    std::vector<int> progress;
    bool crc = false;
    run_with_file("fw.dfu", [&](File* file) {
        crc = dfu_file_validate_crc(file, record_crc_progress, &progress);
    });
    EXPECT_TRUE(crc);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.back(), 100);
}

TEST_F(DfuHeaders, NullReferenceStopsTheSystem) {
    put("fw.dfu", make_dfuse(two_targets()).bytes);
    board.expect_halt(test::Halt::Crash);
    board.run([&] {
        File* file = open_for_reading(storage_test::start_storage(), "/ext/fw.dfu");
        dfu_file_validate_headers(file, nullptr);
    });
    EXPECT_TRUE(crashed_with("kova_assert failed")) << board.log();
}

} // namespace
