#include "package_verify.h"

#include <cstdio>

#include "card_board.h"
#include "card_commands.h"
#include "firmware_log.h"
#include "interrupt.h"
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

// Prints the report; true when nothing in it is a problem.
bool print_report(std::vector<VerifyCheck>& checks, const std::string& log) {
    auto sections = lines_by_check(log, checks.size());
    bool all_ok = true;
    for (size_t i = 0; i < checks.size(); i++) {
        VerifyCheck& check = checks[i];
        std::vector<std::string> device_lines;
        for (const FirmwareLogLine& line : sections[i]) {
            if (line.level == 'E' || line.level == 'W')
                device_lines.push_back(format_log_line(line));
        }
        // A warning or error the device logs is something it would hit, even where the call
        // still succeeds (an element skipped, an entry left out).
        bool ok = check.ok && device_lines.empty();
        all_ok = all_ok && ok;
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", check.name.c_str());
        for (const std::string& note : check.notes)
            std::printf("       %s\n", note.c_str());
        for (const std::string& problem : check.problems)
            std::printf("     - %s\n", problem.c_str());
        for (const std::string& line : device_lines)
            std::printf("       device: %s\n", line.c_str());
    }
    return all_ok;
}

} // namespace

int verify_package(const std::string& dir, bool show_log) {
    PackageFolder package = package_folder_of(dir);
    // Room for the package and everything unpacked from it, with space for cluster slack.
    TempCard card(3 * package.bytes + 64 * kMiB);
    VerifyReport report;
    bool placed = false;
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
            return 0;
        },
        true);
    if (run.abandoned || host_tool::interrupt_requested())
        throw PkgInterrupted();
    if (show_log)
        std::fwrite(run.log.data(), 1, run.log.size(), stderr);
    if (!placed && run.finished)
        throw PkgError("the package could not be put on the temporary card");

    std::printf(
        "verifying %s as %s on a simulated board\n",
        package.host.c_str(),
        package.manifest.c_str());
    bool ok = print_report(report.checks(), run.log);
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
