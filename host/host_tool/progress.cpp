#include "progress.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace host_tool {

namespace {

using Clock = std::chrono::steady_clock;

struct Meter {
    bool active = false;
    bool drawn = false;
    std::string what;
    uint64_t total_bytes = 0, total_files = 0, bytes = 0, files = 0;
    Clock::time_point start, last_draw;
};
Meter g_meter;
std::string g_tool_name = "tool";

std::string mebibytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", bytes / 1048576.0);
    return text;
}

void erase() {
    if (g_meter.drawn)
        std::fputs("\r\033[K", stderr);
    g_meter.drawn = false;
}

void draw(bool force) {
    Clock::time_point now = Clock::now();
    if (!g_meter.active || (!force && now - g_meter.last_draw < std::chrono::milliseconds(200)))
        return;
    g_meter.last_draw = now;
    double seconds = std::chrono::duration<double>(now - g_meter.start).count();
    double rate = seconds > 0.5 ? g_meter.bytes / seconds : 0;
    std::string left = "--:--";
    if (rate > 0 && g_meter.total_bytes >= g_meter.bytes) {
        auto rest = (unsigned long)((g_meter.total_bytes - g_meter.bytes) / rate);
        char text[32];
        std::snprintf(text, sizeof(text), "%lu:%02lu", rest / 60, rest % 60);
        left = text;
    }
    std::fprintf(
        stderr,
        "\r\033[K%s: %s of %s MiB, %llu of %llu files, %s MiB/s, %s left",
        g_meter.what.c_str(),
        mebibytes(g_meter.bytes).c_str(),
        mebibytes(g_meter.total_bytes).c_str(),
        (unsigned long long)g_meter.files,
        (unsigned long long)g_meter.total_files,
        mebibytes((uint64_t)rate).c_str(),
        left.c_str());
    std::fflush(stderr);
    g_meter.drawn = true;
}

} // namespace

void progress_begin(const std::string& what, uint64_t total_bytes, uint64_t total_files) {
    progress_end();
    g_meter = Meter{};
    g_meter.active = isatty(STDERR_FILENO) == 1;
    g_meter.what = what;
    g_meter.total_bytes = total_bytes;
    g_meter.total_files = total_files;
    g_meter.start = Clock::now();
    g_meter.last_draw = g_meter.start;
}

void progress_add_bytes(uint64_t bytes) {
    g_meter.bytes += bytes;
    draw(false);
}

void progress_file_done() {
    g_meter.files++;
    draw(false);
}

void progress_end() {
    erase();
    g_meter.active = false;
}

void tool_set_name(const std::string& name) {
    g_tool_name = name;
}

const std::string& tool_name() {
    return g_tool_name;
}

int tool_fail(const std::string& message) {
    erase();
    std::fprintf(stderr, "%s: %s\n", g_tool_name.c_str(), message.c_str());
    draw(true);
    return 1;
}

void progress_result(const std::string& line) {
    erase();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    draw(true);
}

} // namespace host_tool
