#include "cut_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "frame_png.h"
#include "sheet_text.h"

namespace vornish_sim {

namespace {

constexpr int kPlotW = 760, kBand = 16, kBands = 15, kMargin = 8;
constexpr int kLeft = 34, kTop = 4, kBottom = 30;
constexpr int kWidth = kLeft + kPlotW + kMargin, kHeight = kTop + kBands * kBand + kBottom;
constexpr uint32_t kText = 0x303030, kClean = 0x008C14, kFailed = 0xC8000A;

} // namespace

bool cut_picture_write(const std::string& path, const std::vector<CutDot>& dots) {
    BgrCanvas canvas(kWidth, kHeight, 0xFF);
    // Stage bands, alternately shaded and numbered; band 0 is "before the first stage".
    for (int band = 0; band < kBands; band++) {
        int y = kTop + band * kBand;
        canvas.fill(kLeft, y, kPlotW, kBand, band % 2 ? 0xECECEC : 0xFAFAFA);
        canvas_text(canvas, 4, y + 3, band == 0 ? "-" : std::to_string(band - 1), kText);
    }
    double end = 0;
    for (const CutDot& d : dots)
        end = std::max(end, d.time_s);
    if (end <= 0)
        end = 1;
    // Failing cuts last, so that none hides under a clean one.
    std::vector<CutDot> order = dots;
    std::stable_partition(order.begin(), order.end(), [](const CutDot& d) { return d.clean; });
    for (const CutDot& d : order) {
        int x = kLeft + kMargin + int((kPlotW - 2 * kMargin - 1) * (d.time_s / end));
        int y = kTop + (std::clamp(d.stage, -1, kBands - 2) + 1) * kBand + kBand / 2;
        for (int dy = -2; dy <= 2; dy++) {
            for (int dx = -2; dx <= 2; dx++) {
                if (d.clean ? dx * dx + dy * dy <= 5 : (dx == dy || dx == -dy))
                    canvas.set(x + dx, y + dy, d.clean ? kClean : kFailed);
            }
        }
    }
    // Axes: the stage down the left, virtual time along the bottom.
    int axis_y = kTop + kBands * kBand;
    canvas.fill(kLeft, axis_y, kPlotW, 1, kText);
    canvas_text(canvas, kLeft, axis_y + 4, "0 s", kText);
    char end_text[32];
    std::snprintf(end_text, sizeof(end_text), "%.3f s", end);
    canvas_text(canvas, kLeft + kPlotW - 48, axis_y + 4, end_text, kText);
    int x = canvas_text(
        canvas, kLeft + 80, axis_y + 4, "virtual time of the cut; stage down the left;", kText);
    x = canvas_text(canvas, x + 6, axis_y + 4, "o recovered", kClean);
    canvas_text(canvas, x + 10, axis_y + 4, "x not recovered", kFailed);
    return sim::frame_png_write(
        path, canvas.pixels.data(), kWidth, kHeight, sim::FramePixels::Bgr888);
}

} // namespace vornish_sim
