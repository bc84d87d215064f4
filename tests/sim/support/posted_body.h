#pragma once
// Code a model test posts to the simulated CPU: the reset context boots into
// posted_body_entry, runs each posted body in turn and lets time pass in between, so a test
// can post again on a machine it booted once.

#include <cstdint>
#include <functional>

#include "cpu.h"
#include "machine.h"

namespace sim_test {

inline std::function<void()> posted_body;
inline bool posted_done = false;

inline void posted_body_entry() {
    sim::Cpu* cpu = sim::Cpu::current();
    for (;;) {
        if (posted_body) {
            std::function<void()> body = std::move(posted_body);
            posted_body = nullptr;
            body();
            posted_done = true;
        }
        cpu->consume(100);
    }
}

// Runs `body` on a machine booted into posted_body_entry until it returns or limit_ms passes.
inline sim::RunResult
run_posted(sim::Machine& machine, std::function<void()> body, uint64_t limit_ms) {
    posted_body = std::move(body);
    posted_done = false;
    return machine.run_until([] { return posted_done; }, limit_ms);
}

inline uint64_t now() {
    return sim::Machine::current()->cycles();
}

} // namespace sim_test
