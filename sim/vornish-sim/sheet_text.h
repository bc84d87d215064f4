#pragma once
// Text and levels on the pictures made for people (the contact sheet, the timeline): a line of
// text in the firmware's own 10-pixel font, and a panel's levels stretched so that it reads as
// a person in front of the panel sees it.
#include <cstdint>
#include <string>
#include <vector>

namespace vornish_sim {

// A picture being drawn: blue, green, red a pixel, row-major.
struct BgrCanvas {
    unsigned w = 0, h = 0;
    std::vector<uint8_t> pixels;
    BgrCanvas(unsigned width, unsigned height, uint8_t grey)
        : w(width), h(height), pixels((size_t)width * height * 3, grey) {}
    void set(int x, int y, uint32_t rgb);
    void fill(int x, int y, int width, int height, uint32_t rgb);
};

// Draws `text` (ASCII) with its top at `top`, starting at `left`; returns the x after it.
int canvas_text(BgrCanvas& canvas, int left, int top, const std::string& text, uint32_t rgb);
// Height of a line of canvas_text.
int canvas_text_height();

// Scales every channel of `pixels` by one factor so that the brightest becomes 240 (a panel at
// low brightness shows its picture dimly, the eye does not): colours keep their hue, a dark
// picture stays dark.
std::vector<uint8_t> stretch_levels(std::vector<uint8_t> pixels);

} // namespace vornish_sim
