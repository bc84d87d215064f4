#pragma once
// What each kernel task has cost on the simulated CPU: the virtual cycles it held the CPU, kept
// by the sim port at every task switch. Host code for tests and benchmarks; the firmware never
// sees it. Interrupt handlers run on whoever holds the CPU (as on the device, the kernel does
// not see them), so their cycles count towards the task they interrupted, mostly the idle task.
#include <cstdint>
#include <string>
#include <vector>

struct RtosSimTaskCycles {
    std::string name;
    uint64_t cycles;
};

// Every task that has run since the scheduler last started on the current machine (a deleted
// task keeps its line; a new task in its storage gets a line of its own), in the order they first
// ran, with the running one counted up to now. Every cycle since the scheduler started is on
// exactly one line.
std::vector<RtosSimTaskCycles> rtos_sim_task_cycles(void);
