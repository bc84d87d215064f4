#include "frame_dump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "frame_png.h"
#include "run_summary.h"
#include "sheet_text.h"

namespace fs = std::filesystem;

namespace vornish_sim {

namespace {

// The pictures a run writes: the panels' frames by time, the sheet and the timeline.
bool is_run_picture(const std::string& name) {
    auto framed = [&](const std::string& panel) {
        return name.rfind(panel + "-", 0) == 0 && name.size() > panel.size() + 7 &&
               name.compare(name.size() - 6, 6, "ms.png") == 0;
    };
    return framed("back") || framed("front") || name == "contact-sheet.png" ||
           name == "timeline.png";
}

bool dark(const std::vector<uint8_t>& image) {
    return std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0; });
}

constexpr uint32_t kBackground = 0x202020, kCaption = 0xE0E0E0;

} // namespace

FrameDump::FrameDump(std::string dir, bool replace) : dir_(std::move(dir)) {
    std::error_code error;
    fs::create_directories(dir_, error);
    if (!fs::is_directory(dir_, error)) {
        problem_ = "cannot make the frames folder " + dir_;
        return;
    }
    std::vector<fs::path> earlier;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_, error)) {
        if (entry.is_regular_file(error) && is_run_picture(entry.path().filename().string()))
            earlier.push_back(entry.path());
    }
    if (!earlier.empty() && !replace) {
        problem_ = dir_ + " holds the pictures of another run (" + std::to_string(earlier.size()) +
                   " files); --replace-frames replaces them, or give an empty folder";
        return;
    }
    for (const fs::path& path : earlier) {
        if (!fs::remove(path, error)) {
            problem_ = "cannot remove " + path.string() + ": " + error.message();
            return;
        }
    }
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
    last_ms_ = ms;
    // The sheet's pictures: the back panel only between two frame writes, the front matrix as
    // its latches last completed it.
    bool whole_changed = false;
    if (!displays.back.panel->mid_frame() && back_ != whole_back_) {
        whole_back_ = back_;
        whole_changed = true;
    }
    std::vector<uint8_t> front = displays.front.chain->whole_frame_bgr();
    if (front != whole_front_) {
        whole_front_ = std::move(front);
        whole_changed = true;
    }
    // A moment is shown once both panels have answered it with a new whole frame, or the one that
    // did has stood for a while (a stage change that leaves the percentage as it was). Dark
    // panels (before the first frame, or while they are switched off) are no moment.
    if (moment_pending_ && whole_changed && moment_changed_ms_ == UINT64_MAX)
        moment_changed_ms_ = ms;
    bool back_new = whole_back_ != moment_back_, front_new = whole_front_ != moment_front_;
    bool answered = (back_new && front_new) ||
                    (moment_changed_ms_ != UINT64_MAX && ms - moment_changed_ms_ >= kSettleMs);
    if (moment_pending_ && answered && !(dark(whole_back_) && dark(whole_front_))) {
        rows_.push_back({ms, caption(ms), whole_back_, whole_front_});
        moment_pending_ = false;
        open_until_ms_ = ms + kSettleMs;
    } else if (!moment_pending_ && whole_changed && ms < open_until_ms_) {
        // The screens go on settling after their first answer (a queued older frame first, then
        // the stage's own): the row shows where they settle before the next moment.
        rows_.back() = {ms, caption(ms), whole_back_, whole_front_};
    }
    return back_ok && front_ok;
}

void FrameDump::flag_moment() {
    if (moment_pending_)
        return;
    moment_pending_ = true;
    open_until_ms_ = 0;
    moment_back_ = whole_back_;
    moment_front_ = whole_front_;
    moment_changed_ms_ = UINT64_MAX;
}

void FrameDump::follow_log(const std::string& lines, uint64_t ms) {
    UpdateSummary summary = summarize_log(lines);
    if (summary.stage >= 0 && summary.stage != stage_) {
        stage_ = summary.stage;
        bands_.push_back({ms, stage_});
        flag_moment();
    }
    if (!summary.status.empty())
        status_ = summary.status;
    if (summary.overall >= 0 && summary.overall != overall_) {
        overall_ = summary.overall;
        progress_.emplace_back(ms, overall_);
    }
    if (summary.overall == 100 && !full_) {
        full_ = true;
        flag_moment();
    }
    if (summary.failed && !failed_) {
        failed_ = true;
        flag_moment();
    }
}

std::string FrameDump::caption(uint64_t ms) const {
    char text[160];
    int n =
        std::snprintf(text, sizeof(text), "%" PRIu64 ".%03u s", ms / 1000, (unsigned)(ms % 1000));
    if (stage_ >= 0)
        n += std::snprintf(text + n, sizeof(text) - (size_t)n, "   stage %d", stage_);
    if (overall_ >= 0)
        n += std::snprintf(text + n, sizeof(text) - (size_t)n, "   %d %%", overall_);
    // The stage's own text on a line of its own: an error's is long.
    return std::string(text) + "\n" + status_;
}

bool FrameDump::finish(const std::map<int, double>& limits_s) {
    // The last screen closes the sheet ("Restarting..." or the error), whatever came before.
    if (!(dark(whole_back_) && dark(whole_front_)) &&
        (rows_.empty() || rows_.back().back != whole_back_ || rows_.back().front != whole_front_))
        rows_.push_back({last_ms_, caption(last_ms_), whole_back_, whole_front_});
    bool sheet = write_sheet();
    bool timeline = write_timeline(limits_s);
    return sheet && timeline;
}

bool FrameDump::write_sheet() const {
    // A row: its caption, then the back panel, a gap and the front panel at twice its size.
    constexpr unsigned kGap = 8, kFrontScale = 2;
    constexpr unsigned kBackW = sim::Ssd1320::kWidth, kBackH = sim::Ssd1320::kHeight;
    constexpr unsigned kFrontW = sim::LedChain::kWidth, kFrontH = sim::LedChain::kHeight;
    constexpr unsigned kW = kBackW + kGap + kFrontW * kFrontScale;
    const unsigned caption_h = 2 * (unsigned)canvas_text_height() + 4;
    const unsigned row_h = caption_h + kBackH + kGap;
    if (rows_.empty())
        return false;
    BgrCanvas sheet(kW, (unsigned)rows_.size() * row_h - kGap, (uint8_t)kBackground);
    for (size_t r = 0; r < rows_.size(); r++) {
        int top = (int)(r * row_h);
        const std::string& caption = rows_[r].caption;
        size_t line_end = caption.find('\n');
        canvas_text(sheet, 2, top + 2, caption.substr(0, line_end), kCaption);
        if (line_end != std::string::npos) {
            canvas_text(
                sheet, 2, top + 2 + canvas_text_height(), caption.substr(line_end + 1), kCaption);
        }
        top += (int)caption_h;
        std::vector<uint8_t> back = stretch_levels(rows_[r].back);
        std::vector<uint8_t> front = stretch_levels(rows_[r].front);
        for (unsigned y = 0; y < kBackH; y++)
            for (unsigned x = 0; x < kBackW; x++)
                sheet.set((int)x, top + (int)y, back[y * kBackW + x] * 0x010101u);
        for (unsigned y = 0; y < kFrontH * kFrontScale; y++) {
            for (unsigned x = 0; x < kFrontW * kFrontScale; x++) {
                const uint8_t* p = &front[((y / kFrontScale) * kFrontW + x / kFrontScale) * 3];
                sheet.set(
                    (int)(kBackW + kGap + x),
                    top + (int)y,
                    (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
            }
        }
    }
    return sim::frame_png_write(
        dir_ + "/contact-sheet.png",
        sheet.pixels.data(),
        (int)sheet.w,
        (int)sheet.h,
        sim::FramePixels::Bgr888);
}

bool FrameDump::write_timeline(const std::map<int, double>& limits_s) const {
    if (progress_.empty() && bands_.empty())
        return false;
    constexpr int kW = 720, kH = 240, kLeft = 40, kRight = 10, kTop = 24, kBottom = 26;
    const int plot_w = kW - kLeft - kRight, plot_h = kH - kTop - kBottom;
    uint64_t end_ms = std::max<uint64_t>(last_ms_, 1);
    auto x_of = [&](double ms) { return kLeft + (int)(ms * plot_w / (double)end_ms); };
    auto y_of = [&](int percent) { return kTop + plot_h - percent * plot_h / 100; };
    BgrCanvas canvas(kW, kH, (uint8_t)kBackground);
    // Stages as bands, numbered at the top; each stage's least possible time as a line in it.
    for (size_t i = 0; i < bands_.size(); i++) {
        uint64_t from = bands_[i].start_ms,
                 to = i + 1 < bands_.size() ? bands_[i + 1].start_ms : end_ms;
        int x0 = x_of((double)from), x1 = std::max(x_of((double)to), x0 + 1);
        canvas.fill(x0, kTop, x1 - x0, plot_h, i % 2 ? 0x2C3440 : 0x383020);
        if (x1 - x0 >= 10)
            canvas_text(canvas, x0 + 1, 4, std::to_string(bands_[i].stage), kCaption);
        auto limit = limits_s.find(bands_[i].stage);
        if (limit != limits_s.end()) {
            int x = x_of((double)from + limit->second * 1000.0);
            canvas.fill(x, kTop, 1, plot_h, 0xFFA020);
        }
    }
    // The overall percentage, held until its next change.
    for (size_t i = 0; i < progress_.size(); i++) {
        uint64_t from = progress_[i].first,
                 to = i + 1 < progress_.size() ? progress_[i + 1].first : end_ms;
        int y = y_of(progress_[i].second);
        canvas.fill(
            x_of((double)from),
            y - 1,
            std::max(x_of((double)to) - x_of((double)from), 1),
            2,
            0x40E040);
        if (i + 1 < progress_.size()) {
            int y_next = y_of(progress_[i + 1].second);
            canvas.fill(
                x_of((double)to), std::min(y, y_next) - 1, 2, std::abs(y - y_next) + 2, 0x40E040);
        }
    }
    // Axes: 0 and 100 %, 0 and the run's end in seconds.
    canvas.fill(kLeft - 1, kTop, 1, plot_h, kCaption);
    canvas.fill(kLeft - 1, kTop + plot_h, plot_w + 1, 1, kCaption);
    canvas_text(canvas, 4, y_of(100) - 5, "100%", kCaption);
    canvas_text(canvas, 16, y_of(0) - 5, "0%", kCaption);
    canvas_text(canvas, kLeft, kTop + plot_h + 4, "0 s", kCaption);
    char end_text[32];
    std::snprintf(end_text, sizeof(end_text), "%.3f s", (double)end_ms / 1000.0);
    canvas_text(canvas, kW - kRight - 48, kTop + plot_h + 4, end_text, kCaption);
    canvas_text(
        canvas,
        kLeft + 60,
        kTop + plot_h + 4,
        "bands: stages (numbered); green: overall %; orange: a stage's least possible time",
        kCaption);
    return sim::frame_png_write(
        dir_ + "/timeline.png", canvas.pixels.data(), kW, kH, sim::FramePixels::Bgr888);
}

} // namespace vornish_sim
