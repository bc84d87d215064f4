#include "frame_dump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "frame_png.h"
#include "run_summary.h"

namespace vornish_sim {

FrameDump::FrameDump(std::string dir) : dir_(std::move(dir)) {
    std::error_code error;
    std::filesystem::create_directories(dir_, error);
    ok_ = std::filesystem::is_directory(dir_, error);
}

bool FrameDump::write_if_changed(
    bool* changed,
    const char* panel,
    const std::vector<uint8_t>& image,
    std::vector<uint8_t>& last,
    unsigned w,
    unsigned h,
    bool colour,
    uint64_t ms) {
    *changed = image != last;
    if (!*changed)
        return true;
    last = image;
    char name[64];
    std::snprintf(name, sizeof(name), "/%s-%09" PRIu64 "ms.png", panel, ms);
    return sim::frame_png_write(
        dir_ + name,
        image.data(),
        (int)w,
        (int)h,
        colour ? sim::FramePixels::Bgr888 : sim::FramePixels::Grey8);
}

bool FrameDump::sample(const sim::DisplayBoard& displays, uint64_t ms) {
    bool back_changed = false, front_changed = false;
    bool back_ok = write_if_changed(
        &back_changed,
        "back",
        displays.back.panel->luminance(),
        back_,
        sim::Ssd1320::kWidth,
        sim::Ssd1320::kHeight,
        false,
        ms);
    bool front_ok = write_if_changed(
        &front_changed,
        "front",
        displays.front.chain->image_bgr(),
        front_,
        sim::LedChain::kWidth,
        sim::LedChain::kHeight,
        true,
        ms);
    // Dark panels (before the first frame, or while they are switched off) are no moment.
    auto dark = [](const std::vector<uint8_t>& image) {
        return std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0; });
    };
    if (moment_pending_ && (back_changed || front_changed) && !(dark(back_) && dark(front_))) {
        sheet_.push_back({back_, front_});
        moment_pending_ = false;
    }
    return back_ok && front_ok;
}

void FrameDump::follow_log(const std::string& lines) {
    UpdateSummary summary = summarize_log(lines);
    if (summary.stage >= 0 && summary.stage != stage_) {
        stage_ = summary.stage;
        moment_pending_ = true;
    }
    if (summary.overall == 100 && !full_) {
        full_ = true;
        moment_pending_ = true;
    }
    if (summary.failed && !failed_) {
        failed_ = true;
        moment_pending_ = true;
    }
}

bool FrameDump::write_sheet() const {
    // A row: the back panel, a gap, the front panel at twice its size; rows apart by the gap.
    constexpr unsigned kGap = 8, kFrontScale = 2;
    constexpr unsigned kBackW = sim::Ssd1320::kWidth, kBackH = sim::Ssd1320::kHeight;
    constexpr unsigned kFrontW = sim::LedChain::kWidth, kFrontH = sim::LedChain::kHeight;
    constexpr unsigned kW = kBackW + kGap + kFrontW * kFrontScale, kRowH = kBackH + kGap;
    if (sheet_.empty())
        return false;
    unsigned h = (unsigned)sheet_.size() * kRowH - kGap;
    std::vector<uint8_t> sheet((size_t)kW * h * 3, 0x20);
    for (size_t r = 0; r < sheet_.size(); r++) {
        uint8_t* top = &sheet[r * kRowH * kW * 3];
        for (unsigned y = 0; y < kBackH; y++)
            for (unsigned x = 0; x < kBackW; x++)
                for (unsigned c = 0; c < 3; c++)
                    top[(y * kW + x) * 3 + c] = sheet_[r].back[y * kBackW + x];
        for (unsigned y = 0; y < kFrontH * kFrontScale; y++)
            for (unsigned x = 0; x < kFrontW * kFrontScale; x++)
                for (unsigned c = 0; c < 3; c++)
                    top[(y * kW + kBackW + kGap + x) * 3 + c] =
                        sheet_[r].front[((y / kFrontScale) * kFrontW + x / kFrontScale) * 3 + c];
    }
    return sim::frame_png_write(
        dir_ + "/contact-sheet.png", sheet.data(), (int)kW, (int)h, sim::FramePixels::Bgr888);
}

} // namespace vornish_sim
