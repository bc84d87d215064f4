#include "kernel_board.h"

#include <deque>

#include "bus.h"
#include "cpu.h"

namespace kernel_test {

std::function<void()> irq_handler;
std::string assert_message;

namespace {
std::function<void()> g_main_body;

struct TaskSlot {
    RtosStaticTask tcb;
    uint32_t stack[256];
    std::function<void()> body;
};
std::deque<TaskSlot> g_tasks;

void reset_handler() {
    g_main_body();
    rtos_scheduler_start();
}

void systick_handler() {
    if (rtos_scheduler_get_state() != RtosSchedulerStateNotStarted)
        rtos_tick_handler();
}

void test_irq_handler() {
    if (irq_handler)
        irq_handler();
}

void unexpected() {
    sim::Cpu::current()->halt();
}

void (*const vectors[16 + 16])() = {
    nullptr,    reset_handler, unexpected, unexpected,       unexpected, unexpected,
    unexpected, nullptr,       nullptr,    nullptr,          nullptr,    unexpected,
    unexpected, nullptr,       unexpected, systick_handler,  nullptr,    nullptr,
    nullptr,    nullptr,       nullptr,    test_irq_handler,
};

RtosStaticTask idle_tcb, timer_tcb;
uint32_t idle_stack[128], timer_stack[256];
} // namespace

void boot(sim::Machine& machine, std::function<void()> main_body) {
    g_main_body = std::move(main_body);
    g_tasks.clear();
    irq_handler = nullptr;
    assert_message.clear();
    machine.cpu().set_vector_table(vectors);
    machine.boot(reset_handler);
}

RtosTask* spawn(const char* name, uint32_t priority, std::function<void()> body) {
    TaskSlot& slot = g_tasks.emplace_back();
    slot.body = std::move(body);
    return rtos_task_create_static(
        [](void* ctx) {
            auto* s = static_cast<TaskSlot*>(ctx);
            s->body();
            rtos_task_delete(nullptr);
        },
        name,
        256,
        &slot,
        priority,
        slot.stack,
        &slot.tcb);
}

} // namespace kernel_test

extern "C" {
void rtos_hook_get_idle_task_memory(RtosStaticTask** tcb, uint32_t** stack, uint32_t* words) {
    *tcb = &kernel_test::idle_tcb;
    *stack = kernel_test::idle_stack;
    *words = 128;
}
void rtos_hook_get_timer_task_memory(RtosStaticTask** tcb, uint32_t** stack, uint32_t* words) {
    *tcb = &kernel_test::timer_tcb;
    *stack = kernel_test::timer_stack;
    *words = 256;
}
void rtos_hook_assert(const char* file, int line) {
    kernel_test::assert_message = std::string(file) + ":" + std::to_string(line);
    sim::Cpu::current()->halt();
}
void rtos_hook_task_switched_in(uint32_t*) {}
void rtos_hook_tickless_idle(RtosTick) {}
}
