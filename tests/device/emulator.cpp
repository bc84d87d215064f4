#include "emulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

// A value inside one of QEMU's option lists, where a comma is written twice.
std::string option_value(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == ',')
            out += ',';
    }
    return out;
}

} // namespace

std::string run_emulated(
    const std::string& argument,
    const std::string& ending,
    const std::vector<EmulatedFile>& files) {
    std::string semihosting = "enable=on,target=native,arg=" + argument;
    // Instruction-counted time: the emulated run is the same at every run and on every host, and
    // idle time passes at once.
    std::vector<std::string> command = {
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
        semihosting,
        "-kernel",
        KERNEL_SCENARIO_IMAGE};
    for (const EmulatedFile& file : files) {
        command.push_back("-device");
        command.push_back(
            "loader,file=" + option_value(file.path) + ",addr=" + std::to_string(file.address) +
            ",force-raw=on");
    }
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        execvp(argv[0], argv.data());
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
