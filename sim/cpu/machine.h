#pragma once
// The simulated board's CPU: one Cortex-M33 whose only clock is a 64-bit cycle counter at 160 MHz.
//
// Exactly one execution context (a kernel task, or the reset context that runs main) owns the
// CPU at a time; each is a user-level context on the driver's host thread, and all but the one
// running are suspended. Interrupt handlers run nested on whichever context owns the CPU. Time
// moves only when the CPU waits for an interrupt (it jumps to the next timed event) and when code
// polls hardware (each access costs a few cycles). The same inputs give the same run, cycle for
// cycle.
//
// A test or a host program drives a machine from its own thread: it creates the machine, boots
// it, and calls run_until()/run_for(), which run the firmware's contexts on that same thread
// until the run ends. While the driver is inside neither call, the machine is paused and the
// driver may inspect models and inject events freely.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "inline_function.h"

namespace sim {

constexpr uint64_t kCpuHz = 160'000'000;
constexpr uint64_t kCyclesPerTick = kCpuHz / 1000; // one kernel tick = 1 ms

enum class RunResult {
    Condition, // the condition became true
    TimeLimit, // the virtual time limit was reached
    Idle,      // every task waits for ever and nothing else is scheduled
    Halted,    // the firmware crashed (halted the CPU) or reset with no reset handler set
};

struct MachineOptions {
    // Where backup SRAM is kept between boots; empty keeps it in memory only.
    std::string bkpsram_file;
    // Start with backup SRAM as the previous machine left it (a reset, not a power cycle).
    bool keep_bkpsram = false;
    // The RTC calendar at boot, in seconds since 1970 UTC (default 2026-01-01 00:00:00).
    int64_t rtc_start = 1767225600;
    // Whether a debugger reads as attached (DHCSR.C_DEBUGEN).
    bool debugger_attached = false;
    // Whether the firmware's plain computation costs virtual time (work_count.h). Off, only
    // register accesses and waits do: for host tools, which need the card's contents and not the
    // device's time, and for measuring what computation adds.
    bool charge_computation = true;
};

class Bus;
class Cpu;

class Machine {
  public:
    explicit Machine(MachineOptions options = {});
    ~Machine(); // tears down every firmware thread; the machine must not be running
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The firmware's vector table, indexed by exception number (entry 1 is the reset handler).
    void set_vector_table(void (*const* vectors)());
    // Gives the firmware fresh RAM (backup SRAM kept) and makes `entry` the reset code: it runs
    // on the reset context when the machine first runs. The default is the vector table's reset
    // handler.
    void boot(void (*entry)() = nullptr);

    // Runs until `condition` holds (checked at every point where the firmware can be
    // interrupted), the virtual time reaches `limit_ms` more milliseconds, the CPU idles for
    // ever, or the firmware halts.
    RunResult run_until(const std::function<bool()>& condition, uint64_t limit_ms);
    RunResult run_for(uint64_t ms);

    uint64_t cycles() const;
    uint64_t elapsed_ms() const { return cycles() / kCyclesPerTick; }
    // The cycles in which the CPU was not waiting for an interrupt: running code, polling
    // hardware, or busy-waiting.
    uint64_t busy_cycles() const;
    // Of those, the cycles the firmware's plain computation was charged.
    uint64_t work_cycles() const;
    bool halted() const;
    // The firmware asked for a system reset (the machine halts; boot a new one to go on).
    bool reset_requested() const;

    // Everything the firmware's log output sent (crash reports included).
    const std::string& log() const;
    void log_write(const void* data, size_t size);
    // Also copy the log to a sink as it arrives (vornish-sim prints it).
    void set_log_echo(std::function<void(const char*, size_t)> echo);

    // A device model raises an interrupt line (device interrupt number, not exception number).
    void irq_set_pending(uint32_t irqn);
    // Schedules fn to run on the CPU's clock, `delay` cycles from now. Returns an id for cancel().
    uint64_t schedule(uint64_t delay, InlineFunction<void()> fn);
    void cancel(uint64_t id);

    // Runs `hook` each time a run returns to the driver, so that a model can put what it holds
    // back (a card's pending writes) where the driver and outside tools see it.
    void on_pause(std::function<void()> hook);

    // Inline: device models reach the bus (the clock controller's registers) at every access.
    Bus& bus() { return *bus_; }
    Cpu& cpu() { return *cpu_; }

    // The machine whose firmware is running on the calling host thread (nullptr elsewhere).
    static Machine* current();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Bus* bus_ = nullptr; // impl_'s, kept here so that reaching them costs no call
    Cpu* cpu_ = nullptr;
};

} // namespace sim
