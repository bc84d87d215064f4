#include "cpu.h"

#include <algorithm>

#include <cassert>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
Cpu* g_current_cpu = nullptr;
constexpr int kParkSpins = 200;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}
thread_local Context* t_context = nullptr;

[[noreturn]] void sim_bug(const char* what) {
    std::fprintf(stderr, "simulated CPU: %s\n", what);
    std::abort();
}
} // namespace

void install_fault_handlers(); // fault.cpp
void setup_fault_stack(Context* context);
void release_fault_stack(Context* context);
Context* current_context() {
    return t_context;
}

Cpu* Cpu::current() {
    return g_current_cpu;
}

Cpu::Cpu(Machine& machine, const MachineOptions& options) : machine_(machine), options_(options) {
    if (g_current_cpu)
        sim_bug("only one machine may exist at a time");
    g_current_cpu = this;
    install_fault_handlers();
    // System exceptions need no enabling, except the three faults (SHCSR) which escalate to
    // HardFault while off.
    for (uint32_t e : {2u, 3u, 11u, 12u, 14u, 15u})
        enabled_[e] = true;
}

Cpu::~Cpu() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : contexts_) {
            c->stop = true;
            c->wake.notify_all();
        }
    }
    for (auto& c : contexts_)
        if (c->thread.joinable())
            c->thread.join();
    g_current_cpu = nullptr;
}

// ---- contexts ---------------------------------------------------------------------------------

Context* Cpu::context_create(std::string name, std::function<void()> body) {
    auto context = std::make_unique<Context>();
    Context* c = context.get();
    c->cpu = this;
    c->name = std::move(name);
    c->body = std::move(body);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        contexts_.push_back(std::move(context));
    }
    c->thread = std::thread([this, c] { context_main(c); });
    return c;
}

// A handed-over CPU is usually handed back within microseconds, so a parked context spins a
// little before it sleeps: a wake-up through the kernel costs far more than that.
void Cpu::park(Context* self) {
    auto ready = [&] { return self->stop.load() || (owner_.load() == self && !paused_.load()); };
    for (int i = 0; i < kParkSpins && !ready(); i++)
        cpu_relax();
    if (!ready()) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Set before the predicate is checked again under the lock, so a waker that missed it
        // has already made the predicate true.
        self->sleeping = true;
        self->wake.wait(lock, ready);
        self->sleeping = false;
    }
    if (self->stop)
        throw Stop{};
}

void Cpu::wake(Context* context) {
    if (!context->sleeping.load())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    context->wake.notify_all();
}

void Cpu::context_main(Context* c) {
    t_context = c;
    setup_fault_stack(c);
    try {
        park(c);
        if (sigsetjmp(c->fault_env, 1) == 0) {
            c->body();
        } else {
            // A host signal stood for a processor fault of the firmware (fault.cpp).
            void raise_processor_fault(Cpu & cpu, Context * context);
            raise_processor_fault(*this, c);
        }
        // A body that returns leaves the CPU with nobody to run: the firmware is broken.
        sim_bug("a firmware context returned");
    } catch (const Stop&) {
    }
    release_fault_stack(c);
}

void Cpu::context_retire(Context* context) {
    if (context == owner_.load())
        sim_bug("retiring the running context");
    context->stop = true;
    wake(context);
}

void Cpu::switch_to(Context* next) {
    Context* self = owner_.load();
    if (next == self)
        return;
    owner_.store(next);
    wake(next);
    park(self);
}

void Cpu::switch_to_and_retire(Context* next) {
    Context* self = owner_.load();
    self->stop = true;
    owner_.store(next);
    wake(next);
    throw Stop{};
}

// ---- time -------------------------------------------------------------------------------------

uint64_t Cpu::schedule_at(uint64_t cycle, std::function<void()> fn, bool background) {
    uint64_t id = next_event_id_++;
    if (cycle < cycles_)
        cycle = cycles_;
    events_.emplace(EventKey{cycle, id}, Event{std::move(fn), background});
    event_time_[id] = cycle;
    if (background)
        background_events_++;
    return id;
}

void Cpu::cancel(uint64_t id) {
    auto it = event_time_.find(id);
    if (it == event_time_.end())
        return;
    auto ev = events_.find(EventKey{it->second, id});
    if (ev != events_.end()) {
        if (ev->second.background)
            background_events_--;
        events_.erase(ev);
    }
    event_time_.erase(it);
}

bool Cpu::only_background_events() const {
    return events_.size() == background_events_;
}

void Cpu::run_due_events() {
    if (in_events_)
        return;
    in_events_ = true;
    while (!events_.empty() && events_.begin()->first.first <= cycles_) {
        auto node = events_.extract(events_.begin());
        event_time_.erase(node.key().second);
        if (node.mapped().background)
            background_events_--;
        node.mapped().fn();
    }
    in_events_ = false;
}

void Cpu::consume(uint32_t n) {
    cycles_ += n;
    service();
}

void Cpu::service() {
    run_due_events();
    take_interrupts();
    check_pause();
}

void Cpu::wfi() {
    if (primask_)
        halt(); // nothing can ever wake it: the CPU is halted for good
    for (;;) {
        run_due_events();
        if (best_pending() >= 0 || can_take(14)) {
            service();
            return;
        }
        check_pause();
        bool nothing_ahead =
            events_.empty() || (only_background_events() && !(timeouts_hook_ && timeouts_hook_()));
        if (nothing_ahead) {
            pause(RunResult::Idle);
            continue;
        }
        uint64_t next = events_.begin()->first.first;
        if (next > deadline_) {
            cycles_ = deadline_;
            pause(RunResult::TimeLimit);
            continue;
        }
        if (next > cycles_)
            cycles_ = next;
    }
}

// ---- run control ------------------------------------------------------------------------------

void Cpu::pause(RunResult result) {
    Context* self = owner_.load();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = result;
        paused_ = true;
        condition_ = nullptr;
        driver_cv_.notify_all();
    }
    park(self);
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
    std::unique_lock<std::mutex> lock(mutex_);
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
    owner_.load()->wake.notify_all();
    driver_cv_.wait(lock, [&] { return paused_.load(); });
    return result_;
}

void Cpu::halt() {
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
    while (!events_.empty() && !only_background_events()) {
        uint64_t next = events_.begin()->first.first;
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
            if (pendsv_hook_)
                pendsv_hook_();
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
    primask_ = value & 1;
    if (lowered)
        service();
}

void Cpu::set_basepri(uint32_t value) {
    value &= 0xF0;
    bool lowered = basepri_ && (value == 0 || value > basepri_);
    basepri_ = value;
    if (lowered)
        service();
}

} // namespace sim
