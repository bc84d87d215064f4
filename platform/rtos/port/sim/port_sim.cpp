// The kernel on the simulated CPU: every task is an execution context of the CPU; a task switch
// is the CPU handing itself to the context of the task the kernel picked. Critical sections use
// BASEPRI as on the device, so interrupts at levels 0..4 still run inside them.
#include "../../kernel/kernel_internal.h"
#include "../../kernel/port.h"

#include <unordered_map>

#include "bus.h"
#include "cpu.h"
#include "rtos_sim_accounting.h"

namespace {

constexpr uint32_t kMaskedLevel = RTOS_SYSCALL_INTERRUPT_LEVEL << 4;
// What the device spends where the simulation runs host code instead of the kernel's: raising
// the mask (move, mask write, barriers), and a task switch's exception entry and return with the
// saving and restoring of the registers. The kernel's own code (choosing the next task, the lists)
// is firmware and costs its counted work.
constexpr uint32_t kCriticalSectionCycles = 8;
constexpr uint32_t kTaskSwitchCycles = 60;
constexpr uint32_t kSysTickLoad = 160000 - 1; // 1 ms at 160 MHz
constexpr uintptr_t kSysTickCtrl = 0xE000E010, kSysTickLoadReg = 0xE000E014;
constexpr uintptr_t kShprPendSv = 0xE000ED22, kShprSysTick = 0xE000ED23;

sim::Cpu& cpu() {
    return *sim::Cpu::current();
}

sim::Context* context_of(RtosTcb* tcb) {
    return static_cast<sim::Context*>(tcb->port);
}

// Cycles a task held the CPU, charged when it gives the CPU up. Reading the cycle count costs
// nothing, so the accounting never moves a run in time. One machine exists at a time; a
// scheduler start begins a new table.
struct Accounting {
    std::vector<RtosSimTaskCycles> tasks;
    std::unordered_map<const RtosTcb*, size_t> line_of; // tasks that still exist
    size_t running = SIZE_MAX;                          // the line of the task on the CPU
    uint64_t since = 0;
};
Accounting accounting;

size_t accounting_line(const RtosTcb* tcb) {
    auto [at, added] = accounting.line_of.emplace(tcb, accounting.tasks.size());
    if (added)
        accounting.tasks.push_back({tcb->name, 0});
    return at->second;
}

void accounting_switch_to(const RtosTcb* incoming) {
    uint64_t now = cpu().cycles();
    if (accounting.running != SIZE_MAX)
        accounting.tasks[accounting.running].cycles += now - accounting.since;
    accounting.running = accounting_line(incoming);
    accounting.since = now;
}

// PendSV: runs in thread mode of the outgoing task.
void switch_tasks() {
    RtosTcb* outgoing = rtos_kernel.current;
    cpu().advance(kTaskSwitchCycles);
    rtos_switch_context();
    RtosTcb* incoming = rtos_kernel.current;
    accounting_switch_to(incoming);
    if (outgoing->state == RtosTaskStateDeleted)
        cpu().switch_to_and_retire(context_of(incoming));
    cpu().switch_to(context_of(incoming));
}

} // namespace

void rtos_port_critical_enter(void) {
    sim::Cpu& c = cpu();
    c.advance(kCriticalSectionCycles);
    c.set_basepri(kMaskedLevel);
    c.critical_nesting++;
}

void rtos_port_critical_exit(void) {
    sim::Cpu& c = cpu();
    RTOS_ASSERT(c.critical_nesting > 0);
    if (--c.critical_nesting == 0)
        c.set_basepri(0);
}

uint32_t rtos_port_critical_nesting(void) {
    return cpu().critical_nesting;
}

uint32_t rtos_port_mask_from_isr(void) {
    sim::Cpu& c = cpu();
    uint32_t previous = c.basepri();
    c.set_basepri(kMaskedLevel);
    return previous;
}

void rtos_port_unmask_from_isr(uint32_t previous) {
    cpu().set_basepri(previous);
}

bool rtos_port_in_isr(void) {
    return cpu().ipsr() != 0;
}

void rtos_port_yield(void) {
    sim::Cpu& c = cpu();
    c.set_pending(14);
    if (!rtos_kernel.started)
        return;
    c.service();
}

void rtos_port_task_init(RtosTcb* tcb, void (*entry)(RtosTcb*)) {
    accounting.line_of.erase(tcb); // storage of a task that is gone
    tcb->port = cpu().context_create(tcb->name, [tcb, entry] { entry(tcb); });
}

void rtos_port_task_destroy(RtosTcb* tcb) {
    accounting.line_of.erase(tcb);
    cpu().context_retire(context_of(tcb));
}

void rtos_port_start_scheduler(void) {
    sim::Cpu& c = cpu();
    c.set_pendsv_hook(switch_tasks);
    c.set_timeouts_hook([] { return rtos_kernel_has_timeouts(); });
    sim::Bus& bus = c.machine().bus();
    bus.write(kShprPendSv, 1, 0xF0); // the switch and the tick at the least urgent level
    bus.write(kShprSysTick, 1, 0xF0);
    bus.write(kSysTickLoadReg, 4, kSysTickLoad);
    bus.write(kSysTickCtrl, 4, 7); // core clock, interrupt, enable
    c.clear_pending(14);
    c.critical_nesting = 0;
    c.set_basepri(0);
    accounting = Accounting{};
    accounting_switch_to(rtos_kernel.current);
    // The reset context gives the CPU to the first task and is never resumed.
    c.switch_to(context_of(rtos_kernel.current));
}

// With every task blocked, the ticks before the next one wakes change nothing but the count, so
// they pass in one step (read without a critical section: its cost would move the run in time,
// and nothing else runs while the idle task does).
void rtos_port_idle_wait(void) {
    sim::Cpu& c = cpu();
    RtosListItem* next = rtos_kernel.delayed.head;
    bool alone = rtos_kernel.current == rtos_kernel.idle && rtos_kernel.suspend_depth == 0 &&
                 rtos_kernel.ready[rtos_kernel.idle->priority].count == 1;
    if (alone) {
        uint64_t max_ticks = UINT64_MAX;
        if (next)
            max_ticks = next->value > rtos_kernel.tick + 1 ? next->value - rtos_kernel.tick - 1 : 0;
        // Without a time-out ahead the machine must still see the idle-for-ever state at once.
        rtos_kernel.tick += c.skip_idle_ticks(max_ticks, next == nullptr);
    }
    c.wfi();
}

std::vector<RtosSimTaskCycles> rtos_sim_task_cycles(void) {
    std::vector<RtosSimTaskCycles> tasks = accounting.tasks;
    sim::Cpu* c = sim::Cpu::current();
    if (accounting.running != SIZE_MAX && c)
        tasks[accounting.running].cycles += c->cycles() - accounting.since;
    return tasks;
}
