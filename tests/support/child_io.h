#pragma once
// Waiting for a child process to be well into its work before a test interrupts it. Sleeping a
// fixed time instead makes such a test pass or fail with the speed of the machine and the tool.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>

namespace test {

// Bytes the process has read and written so far (all files), or -1 once it has gone.
inline int64_t child_io_bytes(pid_t child) {
    std::ifstream io("/proc/" + std::to_string(child) + "/io");
    int64_t total = -1;
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:" || key == "wchar:")
            total = (total < 0 ? 0 : total) + value;
    }
    return total;
}

// True once `child` has moved at least `bytes` through its files; false if it ended first or did
// not get there within a minute (then it is killed). Either way it is then reaped into `*status`.
inline bool wait_for_child_io(pid_t child, int64_t bytes, int* status) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
        if (waitpid(child, status, WNOHANG) == child)
            return false;
        if (child_io_bytes(child) >= bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Stuck: it must not outlive the test.
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    return false;
}

} // namespace test
