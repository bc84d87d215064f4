#include "package_verify.h"

#include <cstdio>

#include "card_board.h"
#include "card_commands.h"
#include "firmware_log.h"
#include "interrupt.h"
#include "machine.h"
#include "progress.h"
#include "package_folder.h"
#include "pkg_error.h"
#include "quiet_stdout.h"
#include "temp_card.h"
#include "verify_checks.h"

namespace vornish_pkg {

namespace {

constexpr uint64_t kMiB = 1ull << 20;
// Where the archive is unpacked on the temporary card, away from the package.
const char* const kScratch = "/ext/.vornish-verify";

// The firmware's lines of each check: from its "check <n>" line to the next one.
std::vector<std::vector<FirmwareLogLine>> lines_by_check(const std::string& log, size_t checks) {
    std::vector<std::vector<FirmwareLogLine>> sections(checks);
    long current = -1;
    for (const FirmwareLogLine& line : parse_firmware_log(log)) {
        unsigned index = 0;
        if (line.tag == kVerifyLogTag &&
            std::sscanf(line.message.c_str(), "check %u", &index) == 1) {
            current = index < checks ? (long)index : -1;
            continue;
        }
        if (current >= 0)
            sections[current].push_back(line);
    }
    return sections;
}

// Prints one check with the device's Error and Warn lines from its part of the log; true when
// nothing in it is a problem.
bool print_check(const VerifyCheck& check, size_t index, const std::string& log) {
    std::vector<std::string> device_lines;
    std::vector<std::vector<FirmwareLogLine>> sections = lines_by_check(log, index + 1);
    for (const FirmwareLogLine& line : sections[index]) {
        if (line.level == 'E' || line.level == 'W')
            device_lines.push_back(format_log_line(line));
    }
    // A warning or error the device logs is something it would hit, even where the call
    // still succeeds (an element skipped, an entry left out).
    bool ok = check.ok && device_lines.empty();
    const char* verdict = !ok ? "FAIL" : check.warnings.empty() ? "ok  " : "WARN";
    std::string text = std::string(verdict) + " " + check.name;
    for (const std::string& note : check.notes)
        text += "\n       " + note;
    for (const std::string& warning : check.warnings)
        text += "\n     ! " + warning;
    for (const std::string& problem : check.problems)
        text += "\n     - " + problem;
    for (const std::string& line : device_lines)
        text += "\n       device: " + line;
    host_tool::progress_result(text);
    return ok;
}

} // namespace

int verify_package(const std::string& dir, bool show_log) {
    PackageFolder package = package_folder_of(dir);
    // Room for the package and everything unpacked from it, with space for cluster slack.
    TempCard card(3 * package.bytes + 64 * kMiB);
    VerifyReport report;
    bool placed = false, all_ok = true;
    const std::string* final_log = nullptr; // the whole log, once the board has stopped
    // Each check is shown as soon as it is complete, with the log as far as it goes.
    report.on_check_done([&](size_t index) {
        if (index == 0) {
            host_tool::progress_result(
                "verifying " + package.host.string() + " as " + package.manifest +
                " on a simulated board");
        }
        const std::string& log = final_log ? *final_log : sim::Machine::current()->log();
        all_ok = print_check(report.checks()[index], index, log) && all_ok;
    });
    vornish_card::BoardRun run = vornish_card::run_on_card(
        card.image(),
        [&](Storage* storage) {
            {
                QuietStdout quiet; // the copy's file by file account
                if (vornish_card::card_put(
                        storage,
                        package.host.string(),
                        "/ext/update",
                        vornish_card::PutOptions{false, true}) != 0)
                    return 1;
            }
            placed = true;
            verify_on_board(storage, package.manifest, kScratch, &report);
            report.finish();
            return 0;
        },
        vornish_card::BoardOptions{true, {}});
    if (run.abandoned || host_tool::interrupt_requested())
        throw PkgInterrupted();
    if (show_log)
        std::fwrite(run.log.data(), 1, run.log.size(), stderr);
    if (!placed && run.finished)
        throw PkgError("the package could not be put on the temporary card");

    final_log = &run.log;
    report.finish(); // a check the firmware stopped in
    bool ok = all_ok;
    if (!run.finished) {
        // A crash or a hang of the firmware on this package is the worst problem of all.
        std::printf("FAIL the firmware stopped while checking the package:\n");
        for (const FirmwareLogLine& line : parse_firmware_log(run.log)) {
            if (line.level == ' ') // the crash report, which has no line header
                std::printf("       device: %s\n", format_log_line(line).c_str());
        }
        ok = false;
    }
    std::printf(ok ? "package OK\n" : "the device would not apply this package as it stands\n");
    return ok ? 0 : 1;
}

} // namespace vornish_pkg
