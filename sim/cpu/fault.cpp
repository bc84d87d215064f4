// Processor faults: a host signal raised by firmware code on the CPU (a NULL-pointer access, a
// division by zero) becomes the fault the device would take, with its status registers set, and
// the firmware's own fault handler runs as that exception.
#include "cpu.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

namespace sim {

Context* current_context();

namespace {
constexpr size_t kAltStackSize = 256 * 1024;

void on_fault_signal(int sig, siginfo_t* info, void*) {
    Context* c = current_context();
    Cpu* cpu = Cpu::current();
    if (!c || !cpu || c->cpu != cpu || cpu->running() != c) {
        // Not firmware: a genuine host crash.
        std::signal(sig, SIG_DFL);
        return;
    }
    c->fault_signal = sig;
    c->fault_code = info->si_code;
    c->fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    siglongjmp(c->fault_env, 1);
}
} // namespace

void install_fault_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sa_sigaction = on_fault_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            sigaction(sig, &sa, nullptr);
    });
}

// Every firmware context runs on the one host thread, so one alternate stack serves them all:
// the handler must not run on the stack that may have overflowed.
std::unique_ptr<char[]> setup_fault_stack() {
    auto stack = std::make_unique<char[]>(kAltStackSize);
    stack_t ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.ss_sp = stack.get();
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
    return stack;
}

void release_fault_stack(std::unique_ptr<char[]> stack) {
    stack_t ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    stack.reset();
}

void raise_processor_fault(Cpu& cpu, Context* c) {
    uint32_t exception = 4;
    switch (c->fault_signal) {
    case SIGSEGV:
        cpu.scb_cfsr() |= (1u << 1) | (1u << 7); // DACCVIOL, MMARVALID
        cpu.scb_mmfar() = (uint32_t)c->fault_address;
        exception = 4;
        break;
    case SIGBUS:
        cpu.scb_cfsr() |= (1u << 9) | (1u << 15); // PRECISERR, BFARVALID
        cpu.scb_bfar() = (uint32_t)c->fault_address;
        exception = 5;
        break;
    case SIGFPE:
        cpu.scb_cfsr() |= 1u << 25; // DIVBYZERO
        exception = 6;
        break;
    default:
        cpu.scb_cfsr() |= 1u << 16; // UNDEFINSTR
        exception = 6;
        break;
    }
    // A fault whose handler is off escalates to HardFault.
    if (!(cpu.scb_shcsr() & (1u << (12 + exception)))) {
        cpu.scb_hfsr() |= 1u << 30; // FORCED
        exception = 3;
    }
    cpu.take_exception(exception);
    // A fault handler that returns would fault again on the same instruction.
    cpu.halt();
}

} // namespace sim

// AddressSanitizer must leave these signals to the machine.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=1";
}
