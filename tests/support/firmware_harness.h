#pragma once
// A fresh simulated board running the whole firmware runtime, for tests whose body runs on the
// simulated CPU. The body may call any firmware function; host variables it writes can be read
// by the test once run() has returned.
//
// A run in which the firmware halts (a crash, a reset, a branch to another program) fails the
// running test with the end of the log, unless the test declared with expect_halt() that it
// expects that halt: a firmware fault never passes unnoticed behind a test that looks at
// something else.
#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>

#include "display_board.h"
#include "machine.h"
#include "power_board.h"

namespace test {

// In a body: starts the threads of the service table, in its order, but those whose appid is in
// `skip` (a test that runs one of them itself, or brings it up its own way).
void start_services(std::initializer_list<const char*> skip);

// How a test expects the firmware to halt.
enum class Halt {
    Crash, // a crash report on the log, then the halt
    Stop,  // a reset or a branch to another program, with no crash report
};

class Board {
  public:
    explicit Board(sim::MachineOptions options = {});
    // Fails the running test when the firmware halted in a way it did not expect and no run has
    // reported it yet (a test that drove machine() itself).
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // From now on a halt of this kind ends a run without failing the test (any other halt still
    // fails it). The test still checks that the halt came, and why.
    void expect_halt(Halt how);

    // main() initialises the runtime, captures the log, and starts "Init" (priority 4), which
    // starts "Test" (8 KB, priority Normal) running `body` and then scrubs finished threads.
    // Returns Condition when the body has returned, Halted after a crash, else TimeLimit/Idle.
    // Each run fails the test at `where` when the firmware halted unexpectedly (see above).
    sim::RunResult
    run(std::function<void()> body,
        uint64_t limit_ms = 60000,
        std::source_location where = std::source_location::current());
    // Boots the firmware's real main() on a board with the power side and both displays and
    // runs until idle, a halt or the limit.
    sim::RunResult boot_main(
        uint64_t limit_ms = 60000, std::source_location where = std::source_location::current());
    // Runs on after run() or boot_main() returned.
    sim::RunResult run_more(
        uint64_t limit_ms,
        const std::function<bool()>& until = nullptr,
        std::source_location where = std::source_location::current());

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
    sim::RunResult checked(sim::RunResult result, const std::source_location& where);

    sim::Machine machine_;
    bool crash_expected_ = false;
    bool stop_expected_ = false;
    bool halt_reported_ = false;
    std::unique_ptr<sim::PowerBoard> power_;
    std::unique_ptr<sim::DisplayBoard> displays_;
};

} // namespace test
