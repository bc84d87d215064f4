#pragma once
// A fresh simulated board running the whole firmware runtime, for tests whose body runs on the
// simulated CPU. The body may call any firmware function; host variables it writes can be read
// by the test once run() has returned.
#include <functional>
#include <initializer_list>
#include <string>

#include <memory>

#include "display_board.h"
#include "machine.h"
#include "power_board.h"

namespace test {

// In a body: starts the threads of the service table, in its order, but those whose appid is in
// `skip` (a test that runs one of them itself, or brings it up its own way).
void start_services(std::initializer_list<const char*> skip);

class Board {
  public:
    explicit Board(sim::MachineOptions options = {});

    // main() initialises the runtime, captures the log, and starts "Init" (priority 4), which
    // starts "Test" (8 KB, priority Normal) running `body` and then scrubs finished threads.
    // Returns Condition when the body has returned, Halted after a crash, else TimeLimit/Idle.
    sim::RunResult run(std::function<void()> body, uint64_t limit_ms = 60000);
    // Boots the firmware's real main() on a board with the power side and both displays and
    // runs until idle, a halt or the limit.
    sim::RunResult boot_main(uint64_t limit_ms = 60000);
    // Runs on after run() or boot_main() returned.
    sim::RunResult run_more(uint64_t limit_ms, const std::function<bool()>& until = nullptr);

    bool body_done() const;
    sim::Machine& machine() { return machine_; }
    const std::string& log() const { return machine_.log(); }
    // The charger, battery and USB-C source boot_main() attached (null before it ran); a test
    // that wants other ones attaches them first.
    sim::PowerBoard* power() { return power_.get(); }
    sim::PowerBoard& attach_power(const sim::PowerBoardOptions& options);
    // Both displays boot_main() attached (null before it ran).
    sim::DisplayBoard* displays() { return displays_.get(); }

  private:
    sim::Machine machine_;
    std::unique_ptr<sim::PowerBoard> power_;
    std::unique_ptr<sim::DisplayBoard> displays_;
};

} // namespace test
