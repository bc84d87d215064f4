// The SiWx917's own flash kept in a file between runs: what is saved comes back, and a file that
// is not such a state is refused with the reason and leaves the state as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "siwx917/siwx917_state.h"

namespace {

namespace fs = std::filesystem;

class Siwx917StateFile : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("siwx917-state-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    fs::path dir_;
};

sim::Siwx917State sample() {
    sim::Siwx917State state;
    std::vector<uint8_t> image(3000);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = uint8_t(i * 7 + (i >> 8)); // line ends and every byte value among them
    state.slots[{sim::Siwx917Image::Nwp, 0}] = {image, true};
    state.slots[{sim::Siwx917Image::Mcu, 1}] = {
        std::vector<uint8_t>(image.begin(), image.begin() + 700), false};
    state.slots[{sim::Siwx917Image::Mcu, 15}] = {{}, false};
    state.installed[sim::Siwx917Image::Nwp] = 0;
    state.installed[sim::Siwx917Image::Mcu] = 1;
    return state;
}

TEST_F(Siwx917StateFile, GivesBackWhatWasSaved) {
    std::string error;
    ASSERT_TRUE(sim::siwx917_state_save(sample(), path("chip.state"), &error)) << error;
    sim::Siwx917State read;
    ASSERT_TRUE(sim::siwx917_state_load(&read, path("chip.state"), &error)) << error;
    EXPECT_EQ(read, sample());
    // The application image's slot was cut: installed, but nothing the chip would start.
    EXPECT_NE(read.running(sim::Siwx917Image::Nwp), nullptr);
    EXPECT_EQ(read.running(sim::Siwx917Image::Mcu), nullptr);
    EXPECT_FALSE(fs::exists(path("chip.state.part")));
}

TEST_F(Siwx917StateFile, AMissingFileIsAChipThatNeverHeldAnImage) {
    sim::Siwx917State read = sample();
    std::string error;
    ASSERT_TRUE(sim::siwx917_state_load(&read, path("none.state"), &error));
    EXPECT_EQ(read, sim::Siwx917State{});
}

TEST_F(Siwx917StateFile, RefusesWhatIsNotAState) {
    const std::string header = "vornish-siwx917-state 1\n";
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"another file", "PK\x03\x04 some archive\n"},
        {"a newer format", "vornish-siwx917-state 2\n"},
        {"an unknown image type", header + "slot wlan 0 valid 1\nx\n"},
        {"a slot beyond f", header + "slot nwp 16 valid 1\nx\n"},
        {"a negative size", header + "slot nwp 0 valid -1\n\n"},
        {"a size past the chip's slot", header + "slot nwp 0 valid 99999999\n"},
        {"bytes cut short", header + "slot nwp 0 valid 10\nabc\n"},
        {"no line end after the bytes", header + "slot nwp 0 valid 3\nabcd"},
        {"a slot twice", header + "slot mcu 1 valid 1\na\nslot mcu 1 invalid 1\nb\n"},
        {"a word too many", header + "installed mcu 1 now\n"},
        {"an unknown validity", header + "slot nwp 0 checked 1\nx\n"},
        {"a last line without its end", header + "installed nwp 0"},
    };
    for (const auto& [what, text] : cases) {
        write("bad.state", text);
        sim::Siwx917State read = sample();
        std::string error;
        EXPECT_FALSE(sim::siwx917_state_load(&read, path("bad.state"), &error)) << what;
        EXPECT_NE(error.find(path("bad.state")), std::string::npos) << what << ": " << error;
        EXPECT_EQ(read, sample()) << what;
    }
}

} // namespace
