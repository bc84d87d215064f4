#include "firmware_harness.h"

#include <hal/clock/kova_hal_clock.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>
#include <kova/kova.h>
#include <services.h>

#include <gtest/gtest.h>

#include <cstring>

#include "clock/clock_controller.h"

extern "C" void (*const kova_hal_vector_table[])(void);

namespace test {

namespace {
std::function<void()> g_body;
bool g_done = false;

void capture_log(const uint8_t* data, size_t size, void* context) {
    static_cast<sim::Machine*>(context)->log_write(data, size);
}

int32_t test_thread(void*) {
    g_body();
    g_done = true;
    return 0;
}

int32_t init_thread(void*) {
    KovaThread* t = kova_thread_alloc_ex("Test", 8192, test_thread, nullptr);
    kova_thread_start(t);
    kova_background();
    return 0;
}

// The crash report, or the end of the log when the firmware stopped without one.
std::string halt_report(const std::string& log) {
    size_t crash = log.rfind("[CRASH]");
    if (crash != std::string::npos)
        return log.substr(crash);
    constexpr size_t kTail = 2000;
    return log.size() > kTail ? log.substr(log.size() - kTail) : log;
}

void harness_main() {
    kova_init();
    // The board's clock tree, as main() sets it up: the clock controller holds the models to it.
    kova_hal_clock_init_early();
    kova_log_add_handler(KovaLogHandler{capture_log, sim::Machine::current()});
    KovaThread* init = kova_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kova_thread_set_priority(init, KovaThreadPriorityInit);
    kova_thread_start(init);
    kova_run();
}
} // namespace

void start_services(std::initializer_list<const char*> skip) {
    for (size_t i = 0; i < VORNISH_SERVICES_COUNT; i++) {
        const VornishInternalApplication& service = VORNISH_SERVICES[i];
        bool skipped = false;
        for (const char* appid : skip)
            skipped = skipped || strcmp(service.appid, appid) == 0;
        if (skipped)
            continue;
        KovaThread* thread =
            kova_thread_alloc_service(service.name, service.stack_size, service.app, nullptr);
        kova_thread_set_appid(thread, service.appid);
        kova_thread_start(thread);
    }
}

Board::Board(sim::MachineOptions options) : machine_(std::move(options)) {
    machine_.set_vector_table(kova_hal_vector_table);
    sim::attach_clock_controller(machine_);
}

Board::~Board() {
    checked(
        machine_.halted() ? sim::RunResult::Halted : sim::RunResult::Idle,
        std::source_location::current());
}

void Board::expect_halt(Halt how) {
    (how == Halt::Crash ? crash_expected_ : stop_expected_) = true;
}

sim::RunResult Board::checked(sim::RunResult result, const std::source_location& where) {
    if (result != sim::RunResult::Halted || halt_reported_)
        return result;
    // A halt is for good, so it is judged once, by the first run that sees it.
    halt_reported_ = true;
    const std::string& text = machine_.log();
    bool crashed = !machine_.reset_requested() && text.find("[CRASH]") != std::string::npos;
    if (crashed ? crash_expected_ : stop_expected_)
        return result;
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << (crashed ? "the firmware crashed" : "the firmware stopped the system")
        << " (a test that expects it says so with expect_halt()):\n"
        << halt_report(text);
    return result;
}

sim::RunResult
Board::run(std::function<void()> body, uint64_t limit_ms, std::source_location where) {
    g_body = std::move(body);
    g_done = false;
    machine_.boot(harness_main);
    return checked(machine_.run_until([] { return g_done; }, limit_ms), where);
}

sim::PowerBoard& Board::attach_power(const sim::PowerBoardOptions& options) {
    power_ = std::make_unique<sim::PowerBoard>(sim::attach_power_board(machine_, options));
    return *power_;
}

sim::RunResult Board::boot_main(uint64_t limit_ms, std::source_location where) {
    if (!power_)
        attach_power({});
    if (!displays_)
        displays_ = std::make_unique<sim::DisplayBoard>(sim::attach_display_board(machine_));
    machine_.boot();
    return checked(machine_.run_for(limit_ms), where);
}

sim::RunResult
Board::run_more(uint64_t limit_ms, const std::function<bool()>& until, std::source_location where) {
    return checked(machine_.run_until(until, limit_ms), where);
}

bool Board::body_done() const {
    return g_done;
}

} // namespace test
