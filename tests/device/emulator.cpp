#include "emulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

std::string run_emulated(const std::string& argument, const std::string& ending) {
    int out[2];
    if (pipe(out) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        std::string semihosting = "enable=on,target=native,arg=" + argument;
        // Instruction-counted time: the emulated run is the same at every run and on every host,
        // and idle time passes at once.
        execlp(
            KERNEL_SCENARIO_QEMU,
            KERNEL_SCENARIO_QEMU,
            "-M",
            "mps2-an505",
            "-cpu",
            "cortex-m33",
            "-nographic",
            "-monitor",
            "none",
            "-serial",
            "stdio",
            "-icount",
            "shift=0,align=off,sleep=off",
            "-semihosting-config",
            semihosting.c_str(),
            "-kernel",
            KERNEL_SCENARIO_IMAGE,
            (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output.find(ending) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 500) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        output.append(buffer, (size_t)n);
    }
    close(out[0]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return output;
}

bool emulator_available() {
    std::string command = std::string("command -v ") + KERNEL_SCENARIO_QEMU + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
