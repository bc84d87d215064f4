// `get` from a card that fails to read part of a file: the file is not left cut short on the
// host, the rest of the tree is still tried, and each failure is named.
#include <gtest/gtest.h>

#include <algorithm>

#include <models/sdcard/sd_card.h>

#include "card_board.h"
#include "card_commands.h"
#include "pkg_test_support.h"

namespace fs = std::filesystem;
using namespace pkg_test;

namespace {

class CardGetFault : public ScratchTest {};

// The block of the image that holds `needle` (a whole block of random bytes), or -1.
int64_t block_holding(const fs::path& image, const std::vector<uint8_t>& needle) {
    std::vector<uint8_t> data = read_file(image);
    auto found = std::search(data.begin(), data.end(), needle.begin(), needle.end());
    return found == data.end() ? -1 : (found - data.begin()) / 512;
}

TEST_F(CardGetFault, FailedFileLeavesNothingAndTheRestIsTried) {
    fs::path image = dir() / "card.img";
    std::string card = quote(VORNISH_CARD_EXE);
    ASSERT_EQ(run(card + " create " + quote(image) + " --size 300M").status, 0);
    std::vector<uint8_t> big = random_bytes(3000000, 7);
    write_file(dir() / "tree/big.bin", big);
    write_text(dir() / "tree/small.txt", "small\n");
    Result put = run(card + " put " + quote(image) + " " + quote(dir() / "tree") + " /ext");
    ASSERT_EQ(put.status, 0) << put.out;
    // A block a third of the way into big.bin cannot be read.
    std::vector<uint8_t> marker(big.begin() + 1000448, big.begin() + 1000448 + 512);
    int64_t bad = block_holding(image, marker);
    ASSERT_GE(bad, 0);

    fs::create_directories(dir() / "out");
    std::string out = (dir() / "out").string();
    host_tool::CardImage held(image.string(), host_tool::CardImageAccess::ReadOnly);
    testing::internal::CaptureStderr();
    vornish_card::BoardRun run = vornish_card::run_on_card(
        held,
        [&](Storage* storage) { return vornish_card::card_get(storage, "/ext/tree", out); },
        vornish_card::BoardOptions{false, [bad](sim::SdCard& sd) { sd.corrupt_read(bad); }});
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.finished) << run.log;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(errors.find("/ext/tree/big.bin: reading stopped after"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(dir() / "out/tree/big.bin")) << "a cut file was left";
    // The rest of the tree is still tried, each failure on its own line. (After the read error
    // the storage service refuses the next file as well, so that one is reported too.)
    EXPECT_NE(errors.find("/ext/tree/small.txt"), std::string::npos) << errors;
    EXPECT_NE(errors.find("2 item(s) could not be fetched"), std::string::npos) << errors;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir() / "out/tree"))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

} // namespace
