#pragma once
// A minimal board for kernel tests: a vector table with the SysTick forwarding and one device
// interrupt whose handler the test sets, and the kernel hooks, with a fixed idle/timer memory.
#include <functional>
#include <string>

#include "machine.h"
#include "rtos.h"

namespace kernel_test {

constexpr uint32_t kTestIrq = 5; // device interrupt used by the tests
extern std::function<void()> irq_handler;
extern std::string assert_message;

// Boots a machine whose reset code runs `main_body` and then starts the scheduler.
void boot(sim::Machine& machine, std::function<void()> main_body);

// A task with storage owned by the test (never freed while the machine lives).
RtosTask* spawn(const char* name, uint32_t priority, std::function<void()> body);

} // namespace kernel_test
