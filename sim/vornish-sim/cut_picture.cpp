#include "cut_picture.h"

#include <algorithm>
#include <cstdint>

#include "frame_png.h"

namespace vornish_sim {

namespace {

constexpr int kWidth = 800, kBand = 16, kBands = 15, kMargin = 8;
constexpr int kHeight = kBands * kBand;

struct Rgb {
    uint8_t r, g, b;
};

} // namespace

bool cut_picture_write(const std::string& path, const std::vector<CutDot>& dots) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
    auto put = [&](int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
            return;
        uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 3];
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    };
    // Stage bands, alternately shaded; band 0 is "before the first stage".
    for (int y = 0; y < kHeight; y++) {
        Rgb shade = (y / kBand) % 2 ? Rgb{236, 236, 236} : Rgb{250, 250, 250};
        for (int x = 0; x < kWidth; x++)
            put(x, y, shade);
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
        int x = kMargin + int((kWidth - 2 * kMargin - 1) * (d.time_s / end));
        int y = (std::clamp(d.stage, -1, kBands - 2) + 1) * kBand + kBand / 2;
        Rgb colour = d.clean ? Rgb{0, 140, 20} : Rgb{200, 0, 10};
        for (int dy = -2; dy <= 2; dy++) {
            for (int dx = -2; dx <= 2; dx++) {
                if (d.clean ? dx * dx + dy * dy <= 5 : (dx == dy || dx == -dy))
                    put(x + dx, y + dy, colour);
            }
        }
    }
    return sim::frame_png_write(path, pixels.data(), kWidth, kHeight, sim::FramePixels::Bgr888);
}

} // namespace vornish_sim
