#include "machine.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "bus.h"
#include "cpu.h"

// Backup SRAM of the STM32U5, addressed by firmware as memory.
extern "C" uint8_t kova_sim_bkpsram[2048];
uint8_t kova_sim_bkpsram[2048];

// The firmware's static data, when the program links firmware.
extern "C" {
extern char __fw_ram_start[] __attribute__((weak));
extern char __fw_ram_end[] __attribute__((weak));
}

namespace sim {

void attach_usarts(Machine& machine);                     // models/usart_board.cpp
void attach_rtc(Machine& machine, int64_t start_epoch_s); // models/rtc_model.cpp
void attach_gpio(Machine& machine);                       // models/gpio_model.cpp

namespace {
// The block spans many variables and, in sanitizer builds, the guard zones between them, which
// only this copy may touch.
__attribute__((no_sanitize("address"))) void copy_raw(char* to, const char* from, size_t size) {
    volatile char* d = to;
    const volatile char* s = from;
    for (size_t i = 0; i < size; i++)
        d[i] = s[i];
}

// The firmware's static data as the program was loaded, before any firmware code ran.
const std::vector<char>& pristine_firmware_ram() {
    static const std::vector<char> pristine = [] {
        std::vector<char> copy;
        if (!__fw_ram_start || !__fw_ram_end)
            return copy;
        copy.resize((size_t)(__fw_ram_end - __fw_ram_start));
        copy_raw(copy.data(), __fw_ram_start, copy.size());
        return copy;
    }();
    return pristine;
}
} // namespace

struct Machine::Impl {
    Impl(Machine& machine, MachineOptions opts)
        : options(std::move(opts)), cpu(machine, options), bus(cpu) {
        cpu.set_bus(&bus);
    }
    MachineOptions options;
    Cpu cpu;
    Bus bus;
    std::string log;
    std::function<void(const char*, size_t)> echo;
    void (*const* vectors)() = nullptr;
    std::vector<std::function<void()>> pause_hooks;
};

Machine::Machine(MachineOptions options) {
    pristine_firmware_ram();
    impl_ = std::make_unique<Impl>(*this, std::move(options));
    bus_ = &impl_->bus;
    cpu_ = &impl_->cpu;
    if (!impl_->options.keep_bkpsram) {
        // A fresh battery: zero, unless a file holds what an earlier run left.
        std::memset(kova_sim_bkpsram, 0, sizeof(kova_sim_bkpsram));
        if (!impl_->options.bkpsram_file.empty()) {
            std::ifstream in(impl_->options.bkpsram_file, std::ios::binary);
            in.read(reinterpret_cast<char*>(kova_sim_bkpsram), sizeof(kova_sim_bkpsram));
        }
    }
    attach_gpio(*this);
    attach_usarts(*this);
    attach_rtc(*this, impl_->options.rtc_start);
}

Machine::~Machine() {
    if (!impl_->options.bkpsram_file.empty()) {
        std::ofstream out(impl_->options.bkpsram_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(kova_sim_bkpsram), sizeof(kova_sim_bkpsram));
    }
}

void Machine::set_vector_table(void (*const* vectors)()) {
    impl_->vectors = vectors;
    impl_->cpu.set_vector_table(vectors);
}

void Machine::boot(void (*entry)()) {
    const std::vector<char>& pristine = pristine_firmware_ram();
    if (!pristine.empty())
        copy_raw(__fw_ram_start, pristine.data(), pristine.size());
    Cpu& cpu = impl_->cpu;
    void (*reset)() = entry;
    if (!reset && impl_->vectors)
        reset = impl_->vectors[1];
    if (!reset) {
        std::fprintf(stderr, "simulated CPU: nothing to boot\n");
        std::abort();
    }
    cpu.set_reset_context(cpu.context_create("reset", reset));
}

RunResult Machine::run_until(const std::function<bool()>& condition, uint64_t limit_ms) {
    RunResult result = impl_->cpu.run(condition, impl_->cpu.cycles() + limit_ms * kCyclesPerTick);
    for (auto& hook : impl_->pause_hooks)
        hook();
    return result;
}

void Machine::on_pause(std::function<void()> hook) {
    impl_->pause_hooks.push_back(std::move(hook));
}

RunResult Machine::run_for(uint64_t ms) {
    return run_until(nullptr, ms);
}

uint64_t Machine::cycles() const {
    return impl_->cpu.cycles();
}

uint64_t Machine::busy_cycles() const {
    return impl_->cpu.cycles() - impl_->cpu.idle_cycles();
}

uint64_t Machine::work_cycles() const {
    return impl_->cpu.work_cycles();
}

bool Machine::halted() const {
    return impl_->cpu.halted();
}

bool Machine::reset_requested() const {
    return impl_->cpu.reset_requested();
}

const std::string& Machine::log() const {
    return impl_->log;
}

void Machine::log_write(const void* data, size_t size) {
    impl_->log.append(static_cast<const char*>(data), size);
    if (impl_->echo)
        impl_->echo(static_cast<const char*>(data), size);
}

void Machine::set_log_echo(std::function<void(const char*, size_t)> echo) {
    impl_->echo = std::move(echo);
}

void Machine::irq_set_pending(uint32_t irqn) {
    impl_->cpu.set_pending(16 + irqn);
}

uint64_t Machine::schedule(uint64_t delay, InlineFunction<void()> fn) {
    return impl_->cpu.schedule_at(impl_->cpu.cycles() + delay, std::move(fn));
}

void Machine::cancel(uint64_t id) {
    impl_->cpu.cancel(id);
}

Machine* Machine::current() {
    Cpu* cpu = Cpu::current();
    return cpu ? &cpu->machine() : nullptr;
}

} // namespace sim
