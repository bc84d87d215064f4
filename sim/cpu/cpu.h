#pragma once
// The simulated Cortex-M33: execution contexts, the interrupt controller, the cycle clock and its
// timed events, and the run control through which a driver thread starts and pauses the machine.

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/context/fiber.hpp>

#include "event_queue.h"
#include "machine.h"
#include "work_count.h"

namespace sim {

// Thrown where a suspended firmware context resumes, to unwind it when its machine is torn down
// or the kernel deletes its task.
struct Stop {};

class Bus;
class Cpu;

// One firmware execution context (a kernel task, or the reset context that runs main) as a
// user-level context on the driver's host thread; the driver itself is one too, so handing the
// CPU over is one context swap.
struct Context {
    Cpu* cpu = nullptr;
    std::string name;
    std::function<void()> body;
    boost::context::fiber fiber; // where it resumes, while it is not executing
    bool stop = false;           // resumes only to unwind
    bool finished = false;
    // Its stack, for AddressSanitizer's bookkeeping of stack switches (the driver's is learnt at
    // the first switch away from it).
    const void* stack_bottom = nullptr;
    size_t stack_size = 0;
    void* fake_stack = nullptr;
    // Where a processor fault raised by a host signal lands (see fault.cpp).
    sigjmp_buf fault_env;
    int fault_signal = 0;
    int fault_code = 0;
    uintptr_t fault_address = 0;
};

constexpr uint32_t kExceptionCount = 16 + 160;
constexpr uint32_t kBusAccessCycles = 4;
// How long devices go on after the core halts (10 ms).
constexpr uint64_t kHaltedDeviceCycles = 1'600'000;

class Cpu {
  public:
    using Vector = void (*)();

    Cpu(Machine& machine, const MachineOptions& options);
    ~Cpu();

    Machine& machine() { return machine_; }
    static Cpu* current() { return current_; }
    // The bus of the same machine (firmware's register accesses go straight to it).
    Bus& bus() { return *bus_; }
    void set_bus(Bus* bus) { bus_ = bus; }

    // ---- contexts --------------------------------------------------------------------------
    Context* context_create(std::string name, std::function<void()> body);
    // The context never runs again: it is resumed once to unwind, at once. Not for the running
    // context.
    void context_retire(Context* context);
    // From the running context: hands the CPU to `next` and parks until given it back.
    void switch_to(Context* next);
    // From the running context: hands the CPU to `next` and ends this context for good.
    [[noreturn]] void switch_to_and_retire(Context* next);
    // The context that owns the CPU, and the one whose code is executing on the host thread
    // (the driver's while the machine is paused).
    Context* running() const { return owner_; }
    Context* executing() const { return executing_; }
    // Firmware code (a task or a handler), not the driver, is running on the host thread.
    bool firmware_executing() const { return executing_ != &driver_; }
    void set_reset_context(Context* context) { reset_ = context; }

    // ---- time -------------------------------------------------------------------------------
    uint64_t cycles() const { return cycles_; }
    uint64_t schedule_at(uint64_t cycle, EventFn&& fn, bool background = false);
    void cancel(uint64_t id);
    // Running code used `n` cycles; then a point where interrupts may be taken.
    void consume(uint32_t n) {
        cycles_ += n;
        service();
    }
    // Running code used `n` cycles; what became due is served at the next such point.
    void advance(uint32_t n) {
        charge_work();
        cycles_ += n;
    }
    // Adds the cycles of the firmware's work since the last charge (work_count.h).
    // Called wherever the firmware meets the board (a register access, a kernel call, a wait),
    // so the board sees the time the work took, and plain code between two such points costs
    // no more than one counter increment a block. Each charge is rounded to whole cycles with
    // no remainder carried over, so that the same work between two contacts always costs the
    // same: a polling loop's rounds stay alike and can be skipped. Inline: every register
    // access passes here.
    void charge_work() {
        if (work_units == work_charged_)
            return;
        uint64_t cycles = ((work_units - work_charged_) * kWorkCyclesPerUnitX256 + 128) >> 8;
        cycles_ += cycles;
        work_cycles_ += cycles;
        work_charged_ = work_units;
    }
    // Brings the board up to now before the firmware acts on it (a register write): the work
    // charged, then every event due; interrupts are taken at the next point as usual.
    void catch_up() {
        charge_work();
        if (events_.due(cycles_))
            run_due_events();
    }
    // The cycles the CPU spent waiting for an interrupt (the jumps of wfi() and of
    // skip_idle_ticks()); the rest of cycles() it was busy.
    uint64_t idle_cycles() const { return idle_cycles_; }
    // The cycles charged for the firmware's plain computation, a part of the busy ones.
    uint64_t work_cycles() const { return work_cycles_; }
    // A point where due events run, pending interrupts are taken and a requested task switch
    // happens; also where a run_until condition is checked. Inline: every register access
    // passes here, and usually nothing is due, pending or to be checked.
    void service() {
        charge_work();
        if (events_.due(cycles_))
            run_due_events();
        if (any_pending())
            take_interrupts();
        if (halted_ || cycles_ >= deadline_)
            check_pause();
        else if (condition_ && condition_())
            pause(RunResult::Condition);
        watch_work();
    }
    // Plain code reached the next event's time (work_count.h): the event runs and what it
    // raised is taken, between two basic blocks; the kernel's switch waits for the next point.
    void work_reached_event();
    // Wait for interrupt: jumps to the next timed event when nothing can be taken.
    void wfi();
    // From an idle kernel, before wfi(): lets up to `max_ticks` SysTick interrupts pass at once
    // when each would only count (nothing pending, nothing masked, no other event before them;
    // with `need_event`, only ahead of some other event). Returns how many passed; the caller
    // adds them to its tick count.
    uint64_t skip_idle_ticks(uint64_t max_ticks, bool need_event);

    // ---- polling ----------------------------------------------------------------------------
    // What firmware did on the bus since its last poll of a time limit: a read of `value` at
    // `address` (counters excepted), or a write. See poll_deadline().
    // Inline: every register read but the counters' ends here.
    void poll_read(uintptr_t address, uint32_t value) {
        poll_signature_ = (poll_signature_ ^ (address * 31 + value)) * 0x100000001B3ull;
        poll_read_any_ = true;
        poll_reads_steady_ = poll_reads_steady_ && read_steady_;
        const uint64_t now = cycles_;
        const uint64_t period = now - read_at_;
        bool same = read_steady_ && !read_disturbed_ && address == read_address_ &&
                    value == read_value_ && period > 0;
        read_same_rounds_ = same && period == read_period_ ? read_same_rounds_ + 1 : 0;
        read_period_ = same ? period : 0;
        read_address_ = address;
        read_value_ = value;
        read_at_ = now;
        read_disturbed_ = false;
        const bool steady = read_steady_;
        const uint64_t limit = read_horizon_;
        read_steady_ = false;
        read_horizon_ = UINT64_MAX;
        if (steady && read_same_rounds_ >= 2)
            skip_steady_reads(period, limit);
    }
    void poll_write() { poll_disturbed_ = read_disturbed_ = true; }
    // For a model whose register just read cannot change before one of its own scheduled
    // events (a command in flight, a frame on the wire): a loop that polls only this register,
    // even without a time limit, may skip ahead to the next event; and a loop with a time limit
    // whose reads are all such registers is skipped once one round repeated the one before.
    void poll_steady_until_event() { read_steady_ = true; }
    // For a model whose register just read will change at `cycle` by the passing of time rather
    // than at one of its events: polling loops are not skipped past it.
    void poll_changes_at(uint64_t cycle) {
        poll_horizon_ = std::min(poll_horizon_, cycle);
        read_horizon_ = std::min(read_horizon_, cycle);
    }
    // Firmware polled a time limit that has `remaining` cycles left (UINT64_MAX: none). When the
    // loop around it repeats unchanged, time jumps over the rounds that could not see a change
    // (skip_polled_rounds()). Inline: a polling loop passes here at every round.
    void poll_deadline(uint64_t remaining) {
        charge_work();
        const uint64_t now = cycles_;
        const uint64_t period = now - poll_last_at_;
        // A round that wrote changed what it reads; one in which an event ran may have read
        // the hardware before the change the event made.
        const bool same = !poll_disturbed_ && poll_signature_ == poll_last_signature_ &&
                          period == poll_period_ && period > 0;
        poll_same_rounds_ = same ? poll_same_rounds_ + 1 : 0;
        // What the round read cannot change before an event when its models say so: the repeat
        // only has to show that the code is a loop. Otherwise a second repeat is asked for.
        const uint32_t rounds_needed = poll_read_any_ && poll_reads_steady_ ? 1 : 2;
        poll_last_signature_ = poll_signature_;
        poll_period_ = period;
        poll_last_at_ = now;
        const uint64_t limit = poll_horizon_;
        poll_signature_ = 0;
        poll_disturbed_ = false;
        poll_horizon_ = UINT64_MAX;
        poll_read_any_ = false;
        poll_reads_steady_ = true;
        read_disturbed_ = true;
        if (poll_same_rounds_ >= rounds_needed && remaining != 0)
            skip_polled_rounds(period, limit, remaining);
    }

    // ---- interrupt controller -----------------------------------------------------------------
    void set_pending(uint32_t exception);
    void clear_pending(uint32_t exception);
    bool is_pending(uint32_t exception) const { return pending_[exception]; }
    void set_enabled(uint32_t exception, bool enabled);
    bool is_enabled(uint32_t exception) const { return enabled_[exception]; }
    void set_priority_byte(uint32_t exception, uint8_t value);
    uint8_t priority_byte(uint32_t exception) const { return priority_[exception]; }
    bool is_active(uint32_t exception) const;
    uint32_t ipsr() const { return active_.empty() ? 0 : active_.back(); }
    uint32_t primask() const { return primask_; }
    void set_primask(uint32_t value);
    uint32_t basepri() const { return basepri_; }
    void set_basepri(uint32_t value);
    void set_vector_table(const Vector* vectors) { vectors_ = vectors; }
    // Called at thread level when PendSV is taken (the kernel port switches tasks there).
    void set_pendsv_hook(std::function<void()> hook) { pendsv_hook_ = std::move(hook); }
    // Tells whether the firmware still waits for some time-out (else an idle CPU idles for ever).
    void set_timeouts_hook(std::function<bool()> hook) { timeouts_hook_ = std::move(hook); }
    // Runs the handler of a synchronous exception (a processor fault) right now.
    void take_exception(uint32_t exception);

    // ---- leaving the firmware for another program (program.cpp) --------------------------------
    // Code of another program at `entry` (a Thumb address, bit 0 set), run when the firmware
    // branches there; it must not return (it halts the CPU when it has seen what it wanted).
    void map_program(uint32_t entry, std::function<void()> body);
    // The firmware loads the main stack pointer with `msp`, selects it with CONTROL = 0 and
    // branches to `entry`. With nothing at `entry` the fetch faults (IBUSERR, escalated to
    // HardFault).
    [[noreturn]] void start_program(uint32_t msp, uint32_t entry);
    uint32_t msp() const { return msp_; }
    uint32_t control() const { return control_; }

    // ---- state kept for the kernel port --------------------------------------------------------
    uint32_t critical_nesting = 0;

    // ---- run control (driver thread) -----------------------------------------------------------
    RunResult run(const std::function<bool()>& condition, uint64_t deadline_cycles);
    // From the running context: the CPU stops for good (crash, or a reset request).
    [[noreturn]] void halt();
    bool halted() const { return halted_; }
    bool reset_requested() const { return reset_requested_; }
    void request_reset();

    // ---- the Cortex-M system peripherals (0xE000_0000 .. 0xE00F_FFFF) --------------------------
    bool core_read(uintptr_t address, uint32_t width, uint32_t& value);
    bool core_write(uintptr_t address, uint32_t width, uint32_t value);
    uint32_t& scb_cfsr() { return cfsr_; }
    uint32_t& scb_mmfar() { return mmfar_; }
    uint32_t& scb_bfar() { return bfar_; }
    uint32_t& scb_hfsr() { return hfsr_; }
    uint32_t scb_shcsr() const { return shcsr_; }

  private:
    boost::context::fiber context_entry(Context* context, boost::context::fiber&& from);
    void swap_to(Context* to);
    void arrived(boost::context::fiber&& from);
    void unwind(Context* context);
    void pause(RunResult result);
    void check_pause();
    void run_due_events();
    void take_interrupts();
    // Whether the kernel (timeouts_hook_) has a time-out ahead.
    bool timeouts_ahead();
    void skip_steady_reads(uint64_t period, uint64_t limit);
    void skip_polled_rounds(uint64_t period, uint64_t limit, uint64_t remaining);
    // Sets work_deadline to the count at which the next event falls due, from the count last
    // charged (work not charged yet only makes it come early). Inline: every register access
    // ends here.
    void watch_work() {
        if (events_.empty() || paused_) {
            work_deadline = UINT64_MAX;
            return;
        }
        const uint64_t next = events_.next_cycle();
        // The least count whose charge, rounded, reaches the event.
        const uint64_t want = next > cycles_ ? (next - cycles_) * 256 - 128 : 0;
        work_deadline =
            work_charged_ + (want + kWorkCyclesPerUnitX256 - 1) / kWorkCyclesPerUnitX256;
    }
    int level_of(uint32_t exception) const;
    int execution_level() const;
    bool can_take(uint32_t exception) const;
    int best_pending() const;
    bool interrupt_pending() const;
    bool any_pending() const {
        uint64_t any = 0;
        for (uint64_t w : pending_bits_)
            any |= w;
        return any != 0;
    }
    bool interrupt_takeable() const;
    // How many whole rounds of `period` from now end before the next event and the run's limit
    // (and `limit`), so that skipping them changes nothing the firmware can see.
    uint64_t rounds_before_change(uint64_t period, uint64_t limit) const;
    void systick_reschedule();
    void finish_device_work();

    static inline Cpu* current_ = nullptr; // one machine per process
    Machine& machine_;
    MachineOptions options_;
    Bus* bus_ = nullptr;

    std::vector<std::unique_ptr<Context>> contexts_;
    Context driver_;
    Context* owner_ = nullptr;
    Context* executing_ = &driver_;
    Context* switching_from_ = nullptr; // the context a swap left, until the target records it
    Context* exit_to_ = nullptr;        // where an ending context hands the host thread
    Context* reset_ = nullptr;
    bool started_ = false;
    bool paused_ = true;
    std::unique_ptr<char[]> altstack_; // processor faults are handled on it (fault.cpp)
    bool halted_ = false;
    bool reset_requested_ = false;
    RunResult result_ = RunResult::Condition;
    std::function<bool()> condition_;
    uint64_t deadline_ = 0;

    uint64_t cycles_ = 0;
    uint64_t idle_cycles_ = 0;
    uint64_t work_charged_ = 0; // work_units as last charged
    uint64_t work_cycles_ = 0;
    EventQueue events_;
    bool in_events_ = false;
    bool in_switch_ = false; // the kernel's switch runs (it is not interrupted in the middle)

    // The polling loop seen at the latest time-limit polls: its period in cycles, what it did on
    // the bus in the round before, and how many rounds in a row were the same.
    uint64_t poll_signature_ = 0;
    bool poll_disturbed_ = true; // the round wrote, or an event ran in it
    uint64_t poll_horizon_ = UINT64_MAX;
    uint64_t poll_last_signature_ = 0;
    uint64_t poll_last_at_ = 0;
    uint64_t poll_period_ = 0;
    uint32_t poll_same_rounds_ = 0;
    // The round length rounds_before_change() divided by last, and its reciprocal.
    mutable uint64_t round_period_ = 0;
    mutable uint64_t round_reciprocal_ = 0;
    // Whether the round so far read some register, and whether its models declared every one
    // read steady until an event.
    bool poll_read_any_ = false;
    bool poll_reads_steady_ = true;
    // The same for a loop that polls one register a model declared steady: the register, its
    // value, when it was read, the period and the rounds alike in a row.
    bool read_steady_ = false;
    uint64_t read_horizon_ = UINT64_MAX;
    bool read_disturbed_ = true; // since that read: a write, an event or a time-limit poll
    uintptr_t read_address_ = 0;
    uint32_t read_value_ = 0;
    uint64_t read_at_ = 0;
    uint64_t read_period_ = 0;
    uint32_t read_same_rounds_ = 0;

    std::array<bool, kExceptionCount> pending_{};
    static constexpr uint32_t kPendingWords = (kExceptionCount + 63) / 64;
    std::array<uint64_t, kPendingWords> pending_bits_{};
    std::array<bool, kExceptionCount> enabled_{};
    std::array<uint8_t, kExceptionCount> priority_{};
    std::vector<uint32_t> active_;
    uint32_t primask_ = 0;
    uint32_t basepri_ = 0;
    const Vector* vectors_ = nullptr;
    std::function<void()> pendsv_hook_;
    std::function<bool()> timeouts_hook_;

    // System control block, cycle counter, debug control, SysTick.
    uint32_t vtor_ = 0, aircr_ = 0, scr_ = 0, ccr_ = 0, shcsr_ = 0, cfsr_ = 0, hfsr_ = 0, dfsr_ = 0;
    uint32_t mmfar_ = 0, bfar_ = 0, cpacr_ = 0, demcr_ = 0;
    uint32_t dwt_ctrl_ = 0;
    // The main stack pointer and CONTROL as a program branched to would find them. The
    // firmware's own contexts run on host stacks; CONTROL reads as a kernel task's (SPSEL set).
    uint32_t msp_ = 0, control_ = 2;
    std::vector<std::pair<uint32_t, std::function<void()>>> programs_;
    uint64_t cyccnt_base_ = 0; // cycles_ at which CYCCNT read 0
    uint32_t cyccnt_frozen_ = 0;
    uint32_t systick_ctrl_ = 0, systick_load_ = 0;
    uint64_t systick_event_ = 0, systick_origin_ = 0;
};

} // namespace sim
