// The front display service, its LED driver chips' transfers and the row scan on a simulated
// board: the LED chain model decodes the wires into the image the matrix shows.
#include <gtest/gtest.h>

#include <hal/kova_hal.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <services/front_display/front_display.h>
#include <services/power/power_service/power.h>

#include <cmath>
#include <set>
#include <vector>

#include "gpdma/gpdma_model.h"
#include "gpio_model.h"
#include "led_matrix/led_chain_model.h"
#include "led_matrix/octospi_model.h"
#include "led_matrix/timer_model.h"
#include "frame_png.h"
#include "storage_fixture.h"

// The power service is not on this board: a record and a battery the test decides.
namespace {

constexpr unsigned kW = 72, kH = 16;
constexpr size_t kFrameBytes = kW * kH * 3;
constexpr size_t kEncodedBytes = 13824;
const char* kConfig = "/apps_data/front_display/config.json";

std::vector<uint8_t> pattern(unsigned seed) {
    std::vector<uint8_t> frame(kFrameBytes);
    for (unsigned i = 0; i < kW * kH; i++) {
        unsigned x = i % kW, y = i / kW;
        // Some black pixels, so the fast path is crossed too.
        bool black = (x + y + seed) % 5 == 0;
        frame[3 * i + 0] = black ? 0 : (uint8_t)(x * 3 + seed * 40);
        frame[3 * i + 1] = black ? 0 : (uint8_t)(y * 16 + seed);
        frame[3 * i + 2] = black ? 0 : (uint8_t)(255 - x * 2);
    }
    return frame;
}

// What the chips show of a frame at a brightness: the gamma word's top byte.
std::vector<uint8_t> shown(const std::vector<uint8_t>& frame, unsigned brightness) {
    float scale = (float)(std::min(brightness, 100u) * 65535u / 100u);
    std::vector<uint8_t> out(frame.size());
    for (size_t i = 0; i < frame.size(); i++)
        out[i] =
            (uint8_t)((uint16_t)(scale * std::pow((float)frame[i] / 255.0f, 1.0f / 0.35f)) >> 8);
    return out;
}

class FrontDisplayBoard {
  public:
    explicit FrontDisplayBoard(bool battery_present = true, const char* config = nullptr)
        : card_(512 * storage_test::kMiB) {
        storage_test::layout_partitions(card_);
        if (config) {
            std::string image = card_.mtools_image(storage_test::external_first_sector());
            storage_test::run_command(
                "mmd -i '" + image + "' ::/apps_data ::/apps_data/front_display");
            card_.mtools_put(storage_test::external_first_sector(), kConfig, config);
        }
        card_.insert(board_);
        sim::PowerBoardOptions power;
        power.battery.present = battery_present;
        board_.attach_power(power);
        display_ = sim::attach_front_display(board_.machine());
    }

    sim::RunResult run(const std::function<void(FrontDisplaySrv*)>& body) {
        return board_.run([&] {
            kova_hal_init_early();
            storage_test::start_storage();
            KovaThread* power = kova_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
            kova_thread_set_appid(power, "power_srv");
            kova_thread_start(power);
            KovaThread* thread =
                kova_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr);
            kova_thread_set_appid(thread, "front_display");
            kova_thread_start(thread);
            body(static_cast<FrontDisplaySrv*>(kova_record_open(RECORD_FRONT_DISPLAY)));
        });
    }

    sim::LedChain& chain() { return *display_.chain; }
    sim::FrontDisplayBoard& parts() { return display_; }
    test::Board& board() { return board_; }

    // Frame transfers (not register bursts) since transfer `from`.
    size_t frames_sent(size_t from = 0) const {
        size_t n = 0;
        const auto& t = display_.chain->transfers();
        for (size_t i = from; i < t.size(); i++)
            n += t[i].bytes >= kEncodedBytes;
        return n;
    }

    void save_on_failure(const char* name) {
        if (!::testing::Test::HasFailure())
            return;
        std::vector<uint8_t> bgr = display_.chain->image_bgr();
        sim::frame_png_write(
            std::string(name) + ".png", bgr.data(), kW, kH, sim::FramePixels::Bgr888, 8);
    }

  private:
    storage_test::CardImage card_;
    test::Board board_;
    sim::FrontDisplayBoard display_;
};

TEST(FrontDisplayService, WarmsUpWithElevenBlackFramesThenShowsAFrame) {
    FrontDisplayBoard b;
    std::vector<uint8_t> frame = pattern(1), black_before;
    bool lit_before = false;
    ASSERT_EQ(
        b.run([&](FrontDisplaySrv* display) {
            lit_before = b.chain().lit();
            black_before = b.chain().image_bgr();
            front_display_draw(display, frame.data());
            frame.assign(frame.size(), 0); // copied when the call returns
            kova_delay_ms(10);
        }),
        sim::RunResult::Condition)
        << b.board().log();
    EXPECT_NE(b.board().log().find("Front Display Service started"), std::string::npos);
    EXPECT_TRUE(b.chain().faults().empty()) << b.chain().faults().front();
    // The chips' registers, in the order and with the values of the set-up.
    const uint16_t expected[4][3] = {
        {0x1730, 0x1730, 0x1730},
        {0x7FFF, 0x73FF, 0x5FFF},
        {0x41F7, 0x41F7, 0x41F7},
        {0x4001, 0x4001, 0x4001}};
    for (unsigned chip = 0; chip < 3; chip++)
        for (unsigned reg = 0; reg < 4; reg++)
            for (unsigned v = 0; v < 3; v++)
                EXPECT_EQ(b.chain().config(chip, reg)[v], expected[reg][v]) << chip << reg << v;
    EXPECT_TRUE(b.chain().operating());
    // A Vsync byte the sync interrupt writes before it starts the frame's transfer goes on the
    // wires on its own when the interrupt's path to the start outlasts the byte: it is the
    // frame's all the same.
    std::vector<sim::LedChain::Transfer> t;
    for (const sim::LedChain::Transfer& transfer : b.chain().transfers()) {
        if (!t.empty() && t.back().bytes == 1 && transfer.bytes == kEncodedBytes) {
            t.back().bytes += transfer.bytes;
            t.back().end_cycle = transfer.end_cycle;
        } else {
            t.push_back(transfer);
        }
    }
    ASSERT_GE(t.size(), 17u);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(t[i].bytes, 40u) << i;
    // Ten black frames behind a Vsync byte, an eleventh without, then the frame.
    for (size_t i = 5; i < 15; i++)
        EXPECT_EQ(t[i].bytes, kEncodedBytes + 1) << i;
    EXPECT_EQ(t[15].bytes, kEncodedBytes);
    EXPECT_EQ(t[16].bytes, kEncodedBytes);
    EXPECT_EQ(t.size(), 17u);
    EXPECT_EQ(b.chain().vsyncs(), 10u);
    // Every frame starts at the scan slot's sync point (count 170 of a 180-count slot), never
    // elsewhere in a slot: the first byte is on the wires after the interrupt's path to the
    // transfer, about 13 counts of the CPU's work, so early in the next slot; a sync interrupt
    // that comes while the drawing thread has the kernel's interrupts masked waits for it.
    for (size_t i = 5; i < t.size(); i++) {
        const uint32_t after_sync = (t[i].scan_count + 180u - 170u) % 180u;
        EXPECT_LT(after_sync, 48u) << i << ": count " << t[i].scan_count;
    }
    EXPECT_TRUE(lit_before);
    EXPECT_EQ(black_before, std::vector<uint8_t>(kFrameBytes, 0));
    EXPECT_EQ(b.chain().image_bgr(), shown(pattern(1), 25)); // automatic, no sensor level: 25 %
    // The grey-scale clock: 138 pulses at 8 MHz a slot.
    EXPECT_EQ(b.parts().tim8->last_burst_pulses(), 138u);
    EXPECT_EQ(b.parts().tim8->last_burst_cycles(), 2760u);
    EXPECT_EQ(b.parts().tim5->period_cycles(), 2880u);
    b.save_on_failure("front_display_frame");
}

TEST(FrontDisplayService, FramesHandedOverInFlightWaitAndNeverTear) {
    FrontDisplayBoard b;
    std::vector<uint8_t> a = pattern(2), c = pattern(3), d = pattern(4);
    size_t before = 0, two_draws = 0, three_draws = 0;
    ASSERT_EQ(
        b.run([&](FrontDisplaySrv* display) {
            before = b.chain().transfers().size();
            // Two draws, the second while the first is in flight: both are sent.
            front_display_draw(display, a.data());
            front_display_draw(display, c.data());
            kova_delay_ms(20);
            two_draws = b.frames_sent(before);
            // Three at once: the first goes, the newest follows, the middle one never.
            size_t mark = b.chain().transfers().size();
            front_display_draw(display, a.data());
            front_display_draw(display, c.data());
            front_display_draw(display, d.data());
            kova_delay_ms(20);
            three_draws = b.frames_sent(mark);
        }),
        sim::RunResult::Condition)
        << b.board().log();
    EXPECT_EQ(two_draws, 2u);
    EXPECT_EQ(three_draws, 2u);
    EXPECT_EQ(b.chain().image_bgr(), shown(d, 25));
    // Every whole picture the chips held is one of the frames handed over, never a mixture.
    std::set<std::vector<uint8_t>> allowed = {
        std::vector<uint8_t>(kFrameBytes, 0), shown(a, 25), shown(c, 25), shown(d, 25)};
    for (const auto& frame : b.chain().frames())
        EXPECT_TRUE(allowed.count(frame));
    b.save_on_failure("front_display_in_flight");
}

TEST(FrontDisplayService, BrightnessFromSettingsSensorAndMessages) {
    struct Case {
        const char* config;
        uint8_t sensor; // 0xFF: no sensor message
        unsigned brightness;
    } cases[] = {
        {nullptr, 0xFF, 25},
        {nullptr, 5, 43},
        {"{\"brightness\": 60}", 10, 60},
        {"{\"brightness\": 0}", 0xFF, 0},
        {"{\"brightness\": 300}", 10, 100},
        {"{\"brightness\": 356}", 0xFF, 100},
        {"{\"brightness\": 101}", 0xFF, 100},
        {"{\"brightness\": \"x\"}", 0xFF, 25},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.config ? cs.config : "(no file)");
        FrontDisplayBoard b(true, cs.config);
        std::vector<uint8_t> frame = pattern(5);
        ASSERT_EQ(
            b.run([&](FrontDisplaySrv* display) {
                if (cs.sensor != 0xFF)
                    front_display_set_light_level(display, cs.sensor);
                front_display_draw(display, frame.data());
                kova_delay_ms(10);
            }),
            sim::RunResult::Condition)
            << b.board().log();
        EXPECT_EQ(b.chain().image_bgr(), shown(frame, cs.brightness));
    }
}

TEST(FrontDisplayService, ABrightnessMessageResendsTheLastFrameAndIsStored) {
    FrontDisplayBoard b;
    std::vector<uint8_t> frame = pattern(6);
    std::vector<uint8_t> at_25;
    std::string config;
    ASSERT_EQ(
        b.run([&](FrontDisplaySrv* display) {
            front_display_draw(display, frame.data());
            kova_delay_ms(10);
            at_25 = b.chain().image_bgr();
            front_display_set_brightness(display, 80);
            kova_delay_ms(10);
            Storage* storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
            config = storage_test::get_file(storage, "/ext/apps_data/front_display/config.json");
        }),
        sim::RunResult::Condition)
        << b.board().log();
    EXPECT_EQ(at_25, shown(frame, 25));
    EXPECT_EQ(b.chain().image_bgr(), shown(frame, 80));
    EXPECT_NE(config.find("\"brightness\":\t80"), std::string::npos) << config;
}

TEST(FrontDisplayService, WithoutABatteryNothingIsSentUntilThePowerLineComesBack) {
    FrontDisplayBoard b(false);
    std::vector<uint8_t> frame = pattern(7);
    size_t while_off = 0;
    bool lit_after_on = false;
    ASSERT_EQ(
        b.run([&](FrontDisplaySrv* display) {
            front_display_draw(display, frame.data());
            kova_delay_ms(10);
            while_off = b.chain().transfers().size();
            // The supply dips and comes back: the line's edges bring the display up.
            sim::gpio(b.board().machine()).drive_input(5, 0, false);
            kova_delay_ms(5);
            sim::gpio(b.board().machine()).release_input(5, 0);
            kova_delay_ms(300);
            lit_after_on = b.chain().lit();
        }),
        sim::RunResult::Condition)
        << b.board().log();
    EXPECT_EQ(while_off, 0u);
    EXPECT_TRUE(lit_after_on);
    // The frame kept from before the driver ran is shown once it does.
    EXPECT_EQ(b.chain().image_bgr(), shown(frame, 25));
}

} // namespace

namespace {

// The supply goes away and comes back: the teardown leaves no DMA channel running (the row scan's
// circular list included, which the controller resets only once suspended), and the display comes
// up again on the same channels.
TEST(FrontDisplayService, APowerCycleStopsEveryDmaChannelAndStartsAgain) {
    FrontDisplayBoard b;
    std::vector<uint8_t> frame = pattern(3);
    bool lit_before = false, lit_while_off = true, lit_after = false;
    std::vector<unsigned> running_while_off;
    ASSERT_EQ(
        b.run([&](FrontDisplaySrv* display) {
            kova_delay_ms(100);
            lit_before = b.chain().lit();
            sim::gpio(b.board().machine()).drive_input(5, 0, false);
            kova_delay_ms(20);
            for (unsigned n = 0; n < 16; n++)
                if (b.parts().dma->channel_enabled(n))
                    running_while_off.push_back(n);
            lit_while_off = b.chain().lit();
            sim::gpio(b.board().machine()).release_input(5, 0);
            kova_delay_ms(300);
            front_display_draw(display, frame.data());
            kova_delay_ms(10);
            lit_after = b.chain().lit();
        }),
        sim::RunResult::Condition)
        << b.board().log();
    EXPECT_TRUE(lit_before);
    EXPECT_TRUE(running_while_off.empty()) << "channel " << running_while_off.front();
    EXPECT_EQ(b.parts().dma->stats().resets_refused, 0u);
    EXPECT_FALSE(lit_while_off);
    EXPECT_TRUE(lit_after);
    EXPECT_EQ(b.chain().image_bgr(), shown(frame, 25));
}

} // namespace
