#include "frame_dump.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "frame_png.h"

namespace vornish_sim {

FrameDump::FrameDump(std::string dir) : dir_(std::move(dir)) {
    std::error_code error;
    std::filesystem::create_directories(dir_, error);
    ok_ = std::filesystem::is_directory(dir_, error);
}

bool FrameDump::write_if_changed(
    const char* panel,
    const std::vector<uint8_t>& image,
    std::vector<uint8_t>& last,
    unsigned w,
    unsigned h,
    bool colour,
    uint64_t ms) {
    if (image == last)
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
    bool back_ok = write_if_changed(
        "back",
        displays.back.panel->luminance(),
        back_,
        sim::Ssd1320::kWidth,
        sim::Ssd1320::kHeight,
        false,
        ms);
    bool front_ok = write_if_changed(
        "front",
        displays.front.chain->image_bgr(),
        front_,
        sim::LedChain::kWidth,
        sim::LedChain::kHeight,
        true,
        ms);
    return back_ok && front_ok;
}

} // namespace vornish_sim
