#include "cpu.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>

#include <boost/context/protected_fixedsize_stack.hpp>

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif
#ifdef SIM_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {
// Host code runs on these stacks too (device models, test bodies, the sanitizers' own frames):
// far more than a firmware task's stack on the device. The pages are only mapped when touched,
// and a guard page below each turns an overflow into a fault.
#ifdef SIM_ASAN
constexpr size_t kContextStackBytes = 8u << 20;
#else
constexpr size_t kContextStackBytes = 2u << 20;
#endif

[[noreturn]] void sim_bug(const char* what) {
    std::fprintf(stderr, "simulated CPU: %s\n", what);
    std::abort();
}

// A guarded stack that tells its context where it lies.
class ContextStack {
  public:
    explicit ContextStack(Context* context) : context_(context), stacks_(kContextStackBytes) {}
    boost::context::stack_context allocate() {
        boost::context::stack_context sc = stacks_.allocate();
        context_->stack_size = sc.size;
        context_->stack_bottom = static_cast<char*>(sc.sp) - sc.size;
        return sc;
    }
    void deallocate(boost::context::stack_context& sc) noexcept { stacks_.deallocate(sc); }

  private:
    Context* context_;
    boost::context::protected_fixedsize_stack stacks_;
};

// AddressSanitizer keeps one shadow stack per host stack; it must hear of every swap.
void asan_leave(Context* from, const Context* to) {
#ifdef SIM_ASAN
    __sanitizer_start_switch_fiber(
        from->finished ? nullptr : &from->fake_stack, to->stack_bottom, to->stack_size);
#else
    (void)from;
    (void)to;
#endif
}

void asan_enter(Context* self, Context* from) {
#ifdef SIM_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self->fake_stack, &bottom, &size);
    if (from && !from->stack_bottom) {
        from->stack_bottom = bottom;
        from->stack_size = size;
    }
#else
    (void)self;
    (void)from;
#endif
}
} // namespace

void install_fault_handlers(); // fault.cpp
void raise_processor_fault(Cpu& cpu, Context* context);
std::unique_ptr<char[]> setup_fault_stack();
void release_fault_stack(std::unique_ptr<char[]> stack);

Context* current_context() {
    Cpu* cpu = Cpu::current();
    return cpu ? cpu->executing() : nullptr;
}

Cpu::Cpu(Machine& machine, const MachineOptions& options) : machine_(machine), options_(options) {
    if (current_)
        sim_bug("only one machine may exist at a time");
    current_ = this;
    driver_.cpu = this;
    driver_.name = "driver";
    install_fault_handlers();
    altstack_ = setup_fault_stack();
    work_count_init();
    work_count_enable(options.charge_computation);
    work_deadline_hook = [] { Cpu::current()->work_reached_event(); };
    // System exceptions need no enabling, except the three faults (SHCSR) which escalate to
    // HardFault while off.
    for (uint32_t e : {2u, 3u, 11u, 12u, 14u, 15u})
        enabled_[e] = true;
}

Cpu::~Cpu() {
    // Every context that ever ran is suspended in a swap; each resumes once more and unwinds.
    for (auto& c : contexts_)
        if (!c->finished)
            unwind(c.get());
    release_fault_stack(std::move(altstack_));
    work_deadline = UINT64_MAX;
    current_ = nullptr;
}

// ---- contexts ---------------------------------------------------------------------------------

Context* Cpu::context_create(std::string name, std::function<void()> body) {
    auto context = std::make_unique<Context>();
    Context* c = context.get();
    c->cpu = this;
    c->name = std::move(name);
    c->body = std::move(body);
    c->fiber = boost::context::fiber(
        std::allocator_arg, ContextStack(c), [this, c](boost::context::fiber&& from) {
            return context_entry(c, std::move(from));
        });
    contexts_.push_back(std::move(context));
    return c;
}

boost::context::fiber Cpu::context_entry(Context* c, boost::context::fiber&& from) {
    arrived(std::move(from));
    try {
        if (c->stop)
            throw Stop{};
        if (sigsetjmp(c->fault_env, 1) == 0) {
            c->body();
        } else {
            // A host signal stood for a processor fault of the firmware (fault.cpp).
            raise_processor_fault(*this, c);
        }
        // A body that returns leaves the CPU with nobody to run: the firmware is broken.
        sim_bug("a firmware context returned");
    } catch (const Stop&) {
    }
    // The context ends here: its stack is released once the host thread has left it.
    c->finished = true;
    Context* to = exit_to_;
    switching_from_ = c;
    executing_ = to;
    asan_leave(c, to);
    return std::move(to->fiber);
}

// Leaves the executing context for `to`; returns when some context swaps back to this one.
void Cpu::swap_to(Context* to) {
    Context* from = executing_;
    switching_from_ = from;
    executing_ = to;
    asan_leave(from, to);
    boost::context::fiber back = std::move(to->fiber).resume();
    arrived(std::move(back));
}

// First thing on a context the host thread has just entered: the context it left is suspended
// in `from` (empty when that one ended).
void Cpu::arrived(boost::context::fiber&& from) {
    in_switch_ = false;
    Context* left = switching_from_;
    asan_enter(executing_, left);
    if (left)
        left->fiber = std::move(from);
    switching_from_ = nullptr;
}

// Resumes a suspended context only to let it unwind, then comes back here.
void Cpu::unwind(Context* c) {
    c->stop = true;
    exit_to_ = executing_;
    swap_to(c);
}

void Cpu::context_retire(Context* context) {
    if (context == owner_)
        sim_bug("retiring the running context");
    if (!context->finished)
        unwind(context);
}

void Cpu::switch_to(Context* next) {
    Context* self = owner_;
    if (next == self)
        return;
    owner_ = next;
    swap_to(next);
    if (self->stop)
        throw Stop{};
}

void Cpu::switch_to_and_retire(Context* next) {
    Context* self = owner_;
    self->stop = true;
    owner_ = next;
    exit_to_ = next;
    throw Stop{};
}

// ---- time -------------------------------------------------------------------------------------

uint64_t Cpu::schedule_at(uint64_t cycle, EventFn&& fn, bool background) {
    uint64_t id = events_.add(std::max(cycle, cycles_), std::move(fn), background);
    watch_work();
    return id;
}

void Cpu::work_reached_event() {
    work_deadline = UINT64_MAX;
    if (paused_ || in_events_ || in_switch_ || executing_ == &driver_ || halted_) {
        watch_work();
        return;
    }
    charge_work();
    run_due_events();
    for (int e; any_pending() && (e = best_pending()) >= 0;) {
        clear_pending((uint32_t)e);
        take_exception((uint32_t)e);
    }
    watch_work();
}

void Cpu::cancel(uint64_t id) {
    events_.cancel(id);
}

void Cpu::run_due_events() {
    if (in_events_)
        return;
    in_events_ = true;
    EventFn fn;
    while (events_.pop_due(cycles_, fn)) {
        poll_disturbed_ = read_disturbed_ = true;
        fn();
    }
    in_events_ = false;
}

// The kernel's answer is firmware code run on the board's behalf, not the firmware's own work:
// it costs no time, and it must not reach the next event's count, which would run the event
// (and take what it raised) in the middle of the question and leave the answer stale.
bool Cpu::timeouts_ahead() {
    if (!timeouts_hook_)
        return false;
    const uint64_t units = work_units, deadline = work_deadline;
    work_deadline = UINT64_MAX;
    const bool ahead = timeouts_hook_();
    work_units = units;
    work_deadline = deadline;
    return ahead;
}

void Cpu::wfi() {
    charge_work();
    if (primask_)
        halt(); // nothing can ever wake it: the CPU is halted for good
    for (;;) {
        run_due_events();
        if (best_pending() >= 0 || can_take(14)) {
            service();
            return;
        }
        check_pause();
        bool nothing_ahead = events_.empty() || (events_.only_background() && !timeouts_ahead());
        if (nothing_ahead) {
            pause(RunResult::Idle);
            continue;
        }
        uint64_t next = events_.next_cycle();
        if (next > deadline_) {
            idle_cycles_ += deadline_ - cycles_;
            cycles_ = deadline_;
            pause(RunResult::TimeLimit);
            continue;
        }
        if (next > cycles_) {
            idle_cycles_ += next - cycles_;
            cycles_ = next;
        }
    }
}

// ---- polling ------------------------------------------------------------------------------------

// A pending interrupt that is masked now stays masked through rounds that were alike, since a
// change of PRIMASK or BASEPRI makes a round unlike the one before.
bool Cpu::interrupt_takeable() const {
    return any_pending() && (best_pending() >= 0 || (active_.empty() && can_take(14)));
}

bool Cpu::interrupt_pending() const {
    for (uint32_t w = 0; w < kPendingWords; w++)
        for (uint64_t bits = pending_bits_[w]; bits; bits &= bits - 1)
            if (enabled_[w * 64 + (uint32_t)__builtin_ctzll(bits)])
                return true;
    return false;
}

// A loop that polls hardware and a time limit does the same in every round until an event
// changes what it reads or the limit runs out. Once two rounds in a row were alike (same reads,
// same values, no writes, same length), the rounds that end before the next event, the time
// limit and the run's own limit are skipped: the next round the firmware runs is the one it
// would have run then, at the same cycle, so what it sees and when it sees it do not change.
void Cpu::skip_polled_rounds(uint64_t period, uint64_t limit, uint64_t remaining) {
    if (in_events_ || interrupt_takeable())
        return;
    const uint64_t now = cycles_;
    if (remaining != UINT64_MAX)
        limit = std::min(limit, now + remaining);
    uint64_t rounds = rounds_before_change(period, limit);
    cycles_ += rounds * period;
    poll_last_at_ += rounds * period;
}

uint64_t Cpu::rounds_before_change(uint64_t period, uint64_t limit) const {
    const uint64_t now = cycles_;
    uint64_t horizon = std::min(deadline_, limit);
    if (!events_.empty())
        horizon = std::min(horizon, events_.next_cycle());
    if (horizon <= now + 1)
        return 0;
    // A round may not see an event that is due at or before its own start; and the cycle
    // counter must not wrap within one skip, as the firmware counts its differences (the
    // rounds of the lesser span are the lesser count).
    const uint64_t span = std::min(horizon - now - 1, uint64_t{1} << 31);
    if (period > UINT32_MAX)
        return 0;
    // Every skip divides by the round's length, which stays while the same loop runs: its
    // reciprocal ceil(2^64 / period) is kept, and for 32-bit operands the high half of the
    // product is the exact quotient.
    if (period != round_period_) {
        round_period_ = period;
        round_reciprocal_ = UINT64_MAX / period + 1; // 0 for a period of 1
    }
    if (period == 1)
        return span;
    return (uint64_t)(((unsigned __int128)round_reciprocal_ * span) >> 64);
}

// A loop that reads one register and nothing else, which its model declared steady until its
// next event (poll_read() found the rounds alike): the same skip as for a loop with a time limit.
// A loop that also polls a time limit is left to that (it knows the limit; this does not).
void Cpu::skip_steady_reads(uint64_t period, uint64_t limit) {
    if (in_events_ || interrupt_takeable())
        return;
    uint64_t rounds = rounds_before_change(period, limit);
    cycles_ += rounds * period;
    read_at_ += rounds * period;
}

// ---- run control ------------------------------------------------------------------------------

void Cpu::pause(RunResult result) {
    charge_work();
    Context* self = owner_;
    result_ = result;
    paused_ = true;
    work_deadline = UINT64_MAX;
    condition_ = nullptr;
    swap_to(&driver_);
    if (self->stop)
        throw Stop{};
}

void Cpu::check_pause() {
    if (halted_)
        halt();
    if (cycles_ >= deadline_) {
        pause(RunResult::TimeLimit);
        return;
    }
    if (condition_ && condition_())
        pause(RunResult::Condition);
}

RunResult Cpu::run(const std::function<bool()>& condition, uint64_t deadline_cycles) {
    if (executing_ != &driver_)
        sim_bug("a machine run from inside its own firmware");
    if (halted_)
        return RunResult::Halted;
    if (!started_) {
        if (!reset_)
            sim_bug("run before boot");
        started_ = true;
        owner_ = reset_;
    }
    condition_ = condition;
    deadline_ = deadline_cycles;
    paused_ = false;
    // Firmware code the driver called itself between runs costs the machine nothing.
    work_charged_ = work_units;
    watch_work();
    // The machine runs on this host thread until a pause swaps back here.
    swap_to(owner_);
    return result_;
}

void Cpu::halt() {
    charge_work();
    halted_ = true;
    if (!reset_requested_)
        finish_device_work();
    for (;;)
        pause(RunResult::Halted);
}

// The core has stopped for good but the peripherals have not: what they were doing (a UART
// emptying its FIFO, the end of a crash report) still happens for a little while; no interrupt
// is taken.
void Cpu::finish_device_work() {
    const uint64_t limit = cycles_ + kHaltedDeviceCycles;
    while (!events_.empty() && !events_.only_background()) {
        uint64_t next = events_.next_cycle();
        if (next > limit)
            break;
        cycles_ = std::max(cycles_, next);
        run_due_events();
    }
}

void Cpu::request_reset() {
    reset_requested_ = true;
    halt();
}

// ---- interrupt controller ---------------------------------------------------------------------

int Cpu::level_of(uint32_t exception) const {
    if (exception == 2)
        return -2; // NMI
    if (exception == 3)
        return -1; // HardFault
    return priority_[exception] >> 4;
}

int Cpu::execution_level() const {
    int level = 16; // thread mode
    for (uint32_t e : active_) {
        int l = level_of(e);
        if (l < level)
            level = l;
    }
    return level;
}

bool Cpu::can_take(uint32_t exception) const {
    if (!pending_[exception] || !enabled_[exception])
        return false;
    int level = level_of(exception);
    if (level >= execution_level())
        return false;
    if (primask_ && level >= 0)
        return false;
    if (basepri_ && level >= 0 && level >= (int)(basepri_ >> 4))
        return false;
    return true;
}

int Cpu::best_pending() const {
    int best = -1;
    // Only the pending exceptions are looked at: polling code asks this at every register access.
    for (uint32_t w = 0; w < kPendingWords; w++) {
        for (uint64_t bits = pending_bits_[w]; bits; bits &= bits - 1) {
            uint32_t e = w * 64 + (uint32_t)__builtin_ctzll(bits);
            if (e == 14 || !can_take(e))
                continue; // PendSV is handled at thread level
            if (best < 0 || level_of(e) < level_of((uint32_t)best))
                best = (int)e;
        }
    }
    return best;
}

void Cpu::take_interrupts() {
    for (;;) {
        int e = best_pending();
        if (e >= 0) {
            clear_pending((uint32_t)e);
            take_exception((uint32_t)e);
            continue;
        }
        // The kernel's switch runs at the lowest level: only from thread mode, unmasked.
        if (active_.empty() && can_take(14)) {
            clear_pending(14);
            if (pendsv_hook_) {
                in_switch_ = true; // until the next context is entered (arrived())
                pendsv_hook_();
                in_switch_ = false;
            }
            continue;
        }
        return;
    }
}

void Cpu::take_exception(uint32_t exception) {
    if (!vectors_ || !vectors_[exception])
        sim_bug("exception without a vector");
    active_.push_back(exception);
    vectors_[exception]();
    active_.pop_back();
}

bool Cpu::is_active(uint32_t exception) const {
    for (uint32_t e : active_)
        if (e == exception)
            return true;
    return false;
}

void Cpu::set_pending(uint32_t exception) {
    pending_[exception] = true;
    pending_bits_[exception / 64] |= 1ull << (exception % 64);
}

void Cpu::clear_pending(uint32_t exception) {
    pending_[exception] = false;
    pending_bits_[exception / 64] &= ~(1ull << (exception % 64));
}

void Cpu::set_enabled(uint32_t exception, bool enabled) {
    enabled_[exception] = enabled;
}

void Cpu::set_priority_byte(uint32_t exception, uint8_t value) {
    priority_[exception] = value & 0xF0; // four implemented priority bits
}

void Cpu::set_primask(uint32_t value) {
    bool lowered = primask_ && !value;
    if (primask_ != (value & 1))
        poll_write(); // what may interrupt a polling loop changed
    primask_ = value & 1;
    if (lowered)
        service();
}

void Cpu::set_basepri(uint32_t value) {
    value &= 0xF0;
    bool lowered = basepri_ && (value == 0 || value > basepri_);
    if (basepri_ != value)
        poll_write(); // what may interrupt a polling loop changed
    basepri_ = value;
    if (lowered)
        service();
}

} // namespace sim
