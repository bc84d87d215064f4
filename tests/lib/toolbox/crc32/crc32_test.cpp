// CRC-32 over buffers (known check values, continuation) and over card files (the reads in
// runs of blocks, the progress reports in 512-byte steps, the rewind to the start, misuse).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <toolbox/crc32/crc32.h>

#include "sdcard/sd_card.h"
#include "support/manifest_card_board.h"

using namespace storage_test;
using toolbox_test::CardBoard;

namespace {

// Fixed CRC values pin down the buffer function, first in one call and then continued from an
// earlier result. The file tests go through file_crc, which stores the content on a simulated
// card, opens it, runs crc32_calc_file and hands back the CRC with the progress reports. The last
// test runs the board directly, because it expects the system to halt.
struct KnownValue {
    std::string text;
    uint32_t crc;
};

// Published check values of the IEEE 802.3 CRC-32.
const KnownValue kKnownValues[] = {
    {"", 0x00000000u},
    {"a", 0xE8B7BE43u},
    {"abc", 0x352441C2u},
    {"123456789", 0xCBF43926u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    {std::string(32, '\0'), 0x190A55ADu},
    {std::string(32, '\xFF'), 0xFF6CAB0Bu},
};

TEST(Crc32Buffer, GivesTheKnownValues) {
    for (const KnownValue& known : kKnownValues) {
        // The length comes from the string's size, not from a terminator, so the 32 zero bytes are
        // all counted.
        EXPECT_EQ(crc32_calc_buffer(0, known.text.data(), known.text.size()), known.crc)
            << "\"" << known.text << "\"";
    }
}

TEST(Crc32Buffer, ContinuesFromAPreviousResultAtEverySplit) {
    const std::string text = "123456789";
    // The bounds include 0 and 9, so the first or the second part is empty at the ends of the
    // loop.
    for (size_t split = 0; split <= text.size(); split++) {
        uint32_t first = crc32_calc_buffer(0, text.data(), split);
        EXPECT_EQ(crc32_calc_buffer(first, text.data() + split, text.size() - split), 0xCBF43926u)
            << "split at " << split;
    }
}

TEST(Crc32Buffer, AnEmptyContinuationKeepsTheValue) {
    EXPECT_EQ(crc32_calc_buffer(0xCBF43926u, "", 0), 0xCBF43926u);
    // With a length of 0 the null pointer has nothing to point at, and the starting value 0 comes
    // back.
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
}

// The context given to crc32_calc_file is the vector that collects the reports.
void record_report(uint8_t progress, void* context) {
    // The cast is unchecked, so whoever registers this callback must pass a vector of uint8_t as
    // context.
    static_cast<std::vector<uint8_t>*>(context)->push_back(progress);
}

class Crc32File : public CardBoard {
  protected:
    // The CRC of `content` through a card file, with the progress reports it made.
    uint32_t file_crc(const std::string& content, std::vector<uint8_t>* progress, bool seek_end) {
        uint32_t crc = 0;
        std::vector<uint8_t> reports;
        run([&](Storage* storage) {
            ASSERT_TRUE(put_file(storage, "/ext/f.bin", content));
            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            // Moves the position to the end, counted from the start of the file. A CRC that began
            // here would cover no bytes.
            if (seek_end)
                storage_file_seek(file, static_cast<uint32_t>(content.size()), true);
            // The context is passed even without a callback; record_report is then never called
            // and the vector stays empty.
            crc = crc32_calc_file(file, progress ? record_report : nullptr, &reports);
            storage_file_free(file);
        });
        if (progress)
            *progress = reports;
        return crc;
    }
};

TEST_F(Crc32File, ReportsProgressBeforeEachChunk) {
    std::string content(1300, 'q');
    std::vector<uint8_t> progress;
    // The 1300 bytes make chunks of 512, 512 and 276, hence three reports, with the percentages
    // rounded down.
    EXPECT_EQ(file_crc(content, &progress, false), 0x5C26BF2Eu); // zlib.crc32(b"q" * 1300)
    // Before the chunks at 0, 512 and 1024 bytes: 0, 51200/1300, 102400/1300.
    EXPECT_EQ(progress, (std::vector<uint8_t>{0, 39, 78}));
}

TEST_F(Crc32File, AFileOfWholeChunksNeverReportsHundred) {
    std::string content(1024, 'z');
    std::vector<uint8_t> progress;
    EXPECT_EQ(file_crc(content, &progress, false), 0x62B8E605u); // zlib.crc32(b"z" * 1024)
    // Reports come before a chunk, at 0 and at 512 of 1024 bytes. Nothing follows the last chunk,
    // so a caller can't wait for 100.
    EXPECT_EQ(progress, (std::vector<uint8_t>{0, 50}));
}

TEST_F(Crc32File, AnEmptyFileGivesZeroWithoutReports) {
    std::vector<uint8_t> progress;
    EXPECT_EQ(file_crc("", &progress, false), 0u);
    EXPECT_TRUE(progress.empty());
}

TEST_F(Crc32File, ReadsFromTheStartWhereverTheFileStands) {
    std::string content = "123456789";
    // The file stands at offset 9 when the calculation begins, so the full check value proves the
    // rewind.
    EXPECT_EQ(file_crc(content, nullptr, true), 0xCBF43926u);
}

// Progress comes in 512-byte steps, but the card is read in runs of blocks: a whole file costs
// a command for every 32 KiB, not one a block.
TEST_F(Crc32File, ReadsTheCardInRunsOfBlocks) {
    std::string content(64 * 1024 + 300, 'r');
    uint64_t commands = 0;
    std::vector<uint8_t> reports;
    run([&](Storage* storage) {
        ASSERT_TRUE(put_file(storage, "/ext/f.bin", content));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        const auto& counted = sd->counters().by_command;
        auto reads = [&] {
            auto single = counted.find(17), multiple = counted.find(18);
            return (single == counted.end() ? 0 : single->second) +
                   (multiple == counted.end() ? 0 : multiple->second);
        };
        const uint64_t before = reads();
        crc32_calc_file(file, record_report, &reports);
        commands = reads() - before;
        storage_file_free(file);
    });
    EXPECT_LE(commands, content.size() / 32768 + 2);
    EXPECT_EQ(reports.size(), content.size() / 512 + 1);
}

TEST_F(Crc32File, AClosedFileStopsTheSystem) {
    board.expect_halt(test::Halt::Crash);
    sim::RunResult result = board.run([&] {
        Storage* storage = start_storage();
        File* file = storage_file_alloc(storage);
        crc32_calc_file(file, nullptr, nullptr);
    });
    EXPECT_EQ(result, sim::RunResult::Halted);
    EXPECT_NE(board.log().find("kova_check failed"), std::string::npos) << board.log();
}

} // namespace
