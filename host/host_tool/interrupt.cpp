#include "interrupt.h"

#include <csignal>
#include <unistd.h>

namespace host_tool {

namespace {

volatile std::sig_atomic_t g_requested = 0;

void on_signal(int) {
    if (!g_requested) {
        static const char text[] = "\ninterrupted: stopping after the file in progress\n";
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, sizeof(text) - 1);
    }
    g_requested = 1;
}

} // namespace

void interrupt_watch() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART; // host reads and writes in progress carry on
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() {
    return g_requested != 0;
}

} // namespace host_tool
