// The back display service, its SSD1320 driver and the SPI bus on a simulated board: what the
// panel model decodes from the wires is compared with the frames handed over.
#include <gtest/gtest.h>

#include <drivers/ssd1320/ssd1320.h>
#include <hal/gpio/kova_hal_gpio_pins.h>
#include <hal/kova_hal.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <services/back_display/back_display.h>

#include <vector>

#include "frame_png.h"
#include "ssd1320/ssd1320_model.h"
#include "storage_fixture.h"

namespace {

constexpr unsigned kW = 160, kH = 80;
constexpr uint64_t kMs = 160'000;
const char* kConfig = "/apps_data/back_display/config.json";

std::vector<uint8_t> pattern(unsigned seed) {
    std::vector<uint8_t> frame(kW * kH);
    for (unsigned y = 0; y < kH; y++)
        for (unsigned x = 0; x < kW; x++)
            frame[y * kW + x] = (uint8_t)(x * 13 + y * 7 + seed * 29);
    return frame;
}

std::vector<uint8_t> expected_levels(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> levels(frame.size());
    for (size_t i = 0; i < frame.size(); i++)
        levels[i] = frame[i] >> 4;
    return levels;
}

// A board with a card, the storage service and the back display service; `body` runs on a test
// thread with the published service.
class BackDisplayBoard {
  public:
    explicit BackDisplayBoard(const char* config = nullptr) : card_(512 * storage_test::kMiB) {
        storage_test::layout_partitions(card_);
        if (config) {
            std::string image = card_.mtools_image(storage_test::external_first_sector());
            storage_test::run_command(
                "mmd -i '" + image + "' ::/apps_data ::/apps_data/back_display");
            card_.mtools_put(storage_test::external_first_sector(), kConfig, config);
        }
        card_.insert(board_);
        display_ = sim::attach_back_display(board_.machine());
    }

    sim::RunResult run(const std::function<void(BackDisplaySrv*)>& body) {
        return board_.run([&] {
            kova_hal_init_early();
            storage_test::start_storage();
            KovaThread* thread =
                kova_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
            kova_thread_set_appid(thread, "back_display");
            kova_thread_start(thread);
            body(static_cast<BackDisplaySrv*>(kova_record_open(RECORD_BACK_DISPLAY)));
        });
    }

    bool config(std::string* content) const {
        return card_.mtools_get(storage_test::external_first_sector(), kConfig, content);
    }

    sim::Ssd1320& panel() { return *display_.panel; }
    sim::Spi& spi() { return *display_.spi; }
    test::Board& board() { return board_; }

    // On failure, the panel as PNG next to the test's output.
    void save_on_failure(const char* name) {
        if (!::testing::Test::HasFailure())
            return;
        std::vector<uint8_t> grey = display_.panel->shown_levels();
        for (uint8_t& level : grey)
            level = (uint8_t)(level * 17);
        sim::frame_png_write(
            std::string(name) + ".png", grey.data(), kW, kH, sim::FramePixels::Grey8, 4);
    }

  private:
    storage_test::CardImage card_;
    test::Board board_;
    sim::BackDisplayBoard display_;
};

TEST(BackDisplayPack, TopNibblesLeftPixelLow) {
    struct Case {
        uint8_t first, second, packed;
    } cases[] = {{0x00, 0xFF, 0xF0}, {0x1F, 0x20, 0x21}, {0xFF, 0x00, 0x0F}, {0x8C, 0x7F, 0x78}};
    for (const Case& c : cases) {
        std::vector<uint8_t> frame(kW * kH, 0);
        frame[0] = c.first;
        frame[1] = c.second;
        std::vector<uint8_t> packed(SSD1320_FRAME_BYTES, 0xAA);
        back_display_pack(frame.data(), packed.data());
        EXPECT_EQ(packed[0], c.packed) << int(c.first) << " " << int(c.second);
        EXPECT_EQ(packed[1], 0);
    }
}

TEST(BackDisplayContrast, FromBrightnessAndSensorLevel) {
    struct Case {
        int brightness;
        uint8_t contrast;
    } brightness[] = {{0, 1}, {1, 2}, {50, 59}, {99, 116}, {100, 118}, {101, 118}, {300, 52}};
    for (const Case& c : brightness)
        EXPECT_EQ(back_display_contrast_from_brightness(c.brightness), c.contrast) << c.brightness;
    const uint8_t sensor[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118, 118, 118};
    for (uint32_t level = 0; level < sizeof(sensor); level++)
        EXPECT_EQ(back_display_contrast_from_sensor(level), sensor[level]) << level;
    EXPECT_EQ(back_display_contrast_from_sensor(0xFFFFFFFFu), 118);
}

TEST(BackDisplayService, InitialisesThePanelAndShowsWholeFramesAfterFrameSync) {
    BackDisplayBoard b;
    std::vector<uint8_t> frame = pattern(1);
    ASSERT_EQ(
        b.run([&](BackDisplaySrv* display) {
            back_display_draw(display, frame.data());
            frame.assign(frame.size(), 0); // the caller may reuse its frame at once
            kova_delay_ms(25);
        }),
        sim::RunResult::Condition)
        << b.board().log();
    EXPECT_TRUE(b.panel().faults().empty()) << b.panel().faults().front();
    EXPECT_EQ(b.panel().stats().unknown_commands, 0u);
    EXPECT_TRUE(b.panel().display_on());
    EXPECT_TRUE(b.panel().powered());
    EXPECT_EQ(b.panel().contrast(), 7); // no settings file: automatic, sensor level 0
    const std::array<uint8_t, 15> grey = {
        0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F};
    EXPECT_EQ(b.panel().grey_table(), grey);
    EXPECT_EQ(b.panel().shown_levels(), expected_levels(pattern(1)));
    // The clear at start-up, then the frame: each written right after a frame-sync rise (the
    // first one is the clear, before the panel scans).
    const auto& bursts = b.panel().data_bursts();
    ASSERT_EQ(bursts.size(), 2u);
    EXPECT_EQ(bursts[0].bytes, SSD1320_FRAME_BYTES);
    EXPECT_EQ(bursts[1].bytes, SSD1320_FRAME_BYTES);
    EXPECT_LT(bursts[1].after_sync_cycles, kMs / 2);
    EXPECT_EQ(b.spi().stats().mode_faults, 0u);
    b.save_on_failure("back_display_whole_frame");
}

TEST(BackDisplayService, FramesWaitForFrameSyncAndOnlyTheLastOfSeveralIsWritten) {
    BackDisplayBoard b;
    std::vector<uint8_t> first = pattern(2), second = pattern(3);
    std::vector<uint8_t> while_broken, after_two;
    uint64_t bytes_before = 0, bytes_after = 0;
    ASSERT_EQ(
        b.run([&](BackDisplaySrv* display) {
            kova_delay_ms(15);
            b.panel().set_frame_sync_output(false);
            back_display_draw(display, first.data());
            kova_delay_ms(50);
            while_broken = b.panel().shown_levels();
            bytes_before = b.panel().stats().data_bytes;
            back_display_draw(display, first.data());
            back_display_draw(display, second.data());
            b.panel().set_frame_sync_output(true);
            kova_delay_ms(25);
            bytes_after = b.panel().stats().data_bytes;
            after_two = b.panel().shown_levels();
        }),
        sim::RunResult::Condition)
        << b.board().log();
    EXPECT_EQ(while_broken, std::vector<uint8_t>(kW * kH, 0)); // never written without the edge
    EXPECT_EQ(bytes_after - bytes_before, SSD1320_FRAME_BYTES);
    EXPECT_EQ(after_two, expected_levels(second));
    b.save_on_failure("back_display_last_of_two");
}

TEST(BackDisplayService, ContrastFromTheStoredBrightnessAndBadSettingsLeftAsTheyAre) {
    struct Case {
        const char* config; // nullptr: no file
        uint8_t contrast;
    } cases[] = {
        {nullptr, 7},
        {"{\"brightness\": 50}", 59},
        {"{\"brightness\": 0}", 1},
        {"{\"brightness\": 100}", 118},
        {"{\"brightness\": 255}", 7},
        // Beyond the range only the value's low byte counts, capped at 100.
        {"{\"brightness\": 101}", 118},
        {"{\"brightness\": 356}", 118},
        {"{\"brightness\": 300}", 52},
        {"{\"brightness\": 511}", 118},
        {"{\"brightness\": -1}", 118},
        {"{\"brightness\": 50.5}", 7},
        {"{\"brightness\": \"50\"}", 7},
        {"{\"other\": 3}", 7},
        {"brightness = 50", 7},
        {"", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(no file)");
        BackDisplayBoard b(c.config);
        ASSERT_EQ(b.run([](BackDisplaySrv*) {}), sim::RunResult::Condition) << b.board().log();
        EXPECT_EQ(b.panel().contrast(), c.contrast);
        std::string after;
        bool exists = b.config(&after);
        EXPECT_EQ(exists, c.config != nullptr);
        if (c.config) {
            EXPECT_EQ(after, c.config);
        }
    }
}

TEST(BackDisplayService, BrightnessAndSensorSettersReachThePanelAndTheFile) {
    BackDisplayBoard b;
    uint8_t after_sensor = 0, after_brightness = 0, asleep = 1, awake = 0;
    ASSERT_EQ(
        b.run([&](BackDisplaySrv* display) {
            back_display_set_light_level(display, 5);
            kova_delay_ms(5);
            after_sensor = b.panel().contrast();
            back_display_set_brightness(display, 50);
            kova_delay_ms(100);
            after_brightness = b.panel().contrast();
            back_display_sleep_acquire(display);
            kova_delay_ms(5);
            asleep = b.panel().display_on();
            back_display_sleep_release(display);
            kova_delay_ms(5);
            awake = b.panel().display_on();
        }),
        sim::RunResult::Condition)
        << b.board().log();
    EXPECT_EQ(after_sensor, 29);
    EXPECT_EQ(after_brightness, 59);
    EXPECT_FALSE(asleep);
    EXPECT_TRUE(awake);
    std::string config;
    ASSERT_TRUE(b.config(&config));
    EXPECT_NE(config.find("\"brightness\":\t50"), std::string::npos) << config;
}

TEST(Ssd1320InitTable, RefusedTablesStopWithAnAssertion) {
    struct Case {
        const char* name;
        std::vector<uint8_t> table;
    } cases[] = {
        {"no end byte", {0, 0xAE, 1, 0x81, 0x10}},
        {"entry runs past the length", {3, 0xD8, 0xD5}},
        {"count above 15", {16, 0xBE, 0, 0, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Board board;
        sim::BackDisplayBoard display = sim::attach_back_display(board.machine());
        board.expect_halt(test::Halt::Crash);
        EXPECT_EQ(
            board.run([&] {
                kova_hal_init_early();
                ssd1320_send_init_sequence(c.table.data(), c.table.size());
            }),
            sim::RunResult::Halted);
        EXPECT_NE(board.log().find("kova_assert failed"), std::string::npos) << board.log();
    }
}

TEST(Ssd1320InitTable, WaitsAndEntriesReachTheController) {
    test::Board board;
    sim::BackDisplayBoard display = sim::attach_back_display(board.machine());
    const std::vector<uint8_t> table = {0, 0xAF, 0xFE, 20, 1, 0x81, 0x42, 0xFF, 0x00};
    uint64_t took_ms = 0;
    ASSERT_EQ(
        board.run([&] {
            kova_hal_init_early();
            uint32_t start = kova_get_tick();
            ssd1320_send_init_sequence(table.data(), table.size());
            took_ms = kova_get_tick() - start;
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(display.panel->display_on());
    EXPECT_EQ(display.panel->contrast(), 0x42);
    EXPECT_GE(took_ms, 20u);
    EXPECT_LT(took_ms, 23u);
    EXPECT_TRUE(display.panel->faults().empty());
}

TEST(Ssd1320Model, ReportsWhatTheControllerWouldNotTake) {
    struct Case {
        const char* name;
        std::vector<uint8_t> commands, data;
        const char* fault;
    } cases[] = {
        {"unknown command", {0x55}, {}, "unknown command 0x55"},
        {"data past the window", {0x21, 0x00, 0x00, 0x22, 0x00, 0x00}, {1, 2}, "data past the end"},
        {"command cut short", {0x81}, {7}, "command 0x81 cut short by data"},
        {"window outside the memory", {0x21, 0x00, 0x50}, {}, "column window outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Board board;
        sim::BackDisplayBoard display = sim::attach_back_display(board.machine());
        ASSERT_EQ(
            board.run([&] {
                kova_hal_init_early();
                kova_hal_gpio_init(
                    &gpio_back_display_dc,
                    KovaHalGpioModeOutputPushPull,
                    KovaHalGpioPullNo,
                    KovaHalGpioSpeedHigh);
                const KovaHalSpiBusHandle* handle = &kova_hal_spi_bus_handle_back_display;
                if (!c.commands.empty())
                    ssd1320_send_command(handle, c.commands.data(), c.commands.size());
                if (!c.data.empty()) {
                    kova_hal_spi_acquire(handle);
                    kova_hal_gpio_write(&gpio_back_display_dc, true);
                    kova_hal_spi_bus_tx(handle, c.data.data(), c.data.size(), 100);
                    kova_hal_spi_release(handle);
                }
            }),
            sim::RunResult::Condition);
        ASSERT_FALSE(display.panel->faults().empty());
        EXPECT_NE(display.panel->faults().back().find(c.fault), std::string::npos)
            << display.panel->faults().back();
    }
}

} // namespace
