#pragma once
// Runs a body on a fresh simulated board and reports how long it took, in wall time and in the
// board's own virtual time.
#include <chrono>
#include <functional>

#include "firmware_harness.h"

namespace bench {

struct Figure {
    double wall_s;
    double virtual_s;
};

inline Figure measure(const std::function<void()>& body) {
    test::Board board;
    auto t0 = std::chrono::steady_clock::now();
    board.run(body, 24ull * 3600 * 1000);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {wall, board.machine().cycles() / double(sim::kCpuHz)};
}

} // namespace bench
