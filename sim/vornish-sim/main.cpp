// vornish-sim: runs the firmware on the simulated board and prints what leaves its log UART; the
// exit status is the update's outcome, so that a release gate can run it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "campaign.h"
#include "card_image.h"
#include "cli.h"
#include "fault_spec.h"
#include "file_options.h"
#include "frame_dump.h"
#include "interrupt.h"
#include "machine.h"
#include "package_card.h"
#include "plain_log.h"
#include "progress.h"
#include "run_board.h"
#include "run_report.h"
#include "siwx917/siwx917.h"

extern "C" uint8_t kova_sim_bkpsram[2048];
extern "C" uint8_t kova_sim_flash[4096u * 1024u];

namespace {

struct Options {
    double run_for_s = 0; // 0: until an outcome
    bool debug = false;
    bool pace = false;
    bool plain = false;
    double cut_at_ms = 0; // 0: never
    std::vector<std::string> faults;
    std::string bkpsram_file;
    std::string flash_file;
    std::string card_image;    // empty: no card in the slot
    std::string package_dir;   // installed on the card (made when missing) before the run
    std::string siwx917_dir;   // where the SiWx917's images are written at the end
    std::string siwx917_state; // the SiWx917's own flash, kept across runs
    std::string frames_dir;    // where the panels' pictures go as they change
    std::string json_file;
    bool replace_frames = false;
};

CLI::Validator positive(const std::string& what) {
    return CLI::Validator(
        [what](const std::string& text) {
            char* end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            return *end || !(value > 0) || !std::isfinite(value)
                       ? "wants a positive number of " + what + ", not '" + text + "'"
                       : std::string();
        },
        "");
}

// Every option of a run, in one place.
void declare_options(CLI::App& app, Options& o) {
    app.add_option(
           "--card",
           o.card_image,
           "an SD card backed by the image file IMAGE is in the slot (default: none); make one "
           "with vornish-card create")
        ->type_name("IMAGE");
    app.add_option(
           "--run-for",
           o.run_for_s,
           "stop after this much virtual time at the latest (exit status 3 when the update has "
           "no outcome by then); without it the run ends at the update's outcome or when the "
           "firmware idles with nothing left to happen")
        ->type_name("SECONDS")
        ->check(positive("seconds"));
    app.add_flag("--debug", o.debug, "set the Debug flag of the persistent record (Debug lines)");
    app.add_option(
           "--bkpsram",
           o.bkpsram_file,
           "keep backup SRAM (the persistent record) in FILE across runs")
        ->type_name("FILE");
    app.add_option(
           "--flash",
           o.flash_file,
           "the internal flash's contents: read at start if FILE exists, written at the end")
        ->type_name("FILE");
    app.add_flag("--pace", o.pace, "pace virtual time to wall time, for watching");
    app.add_flag(
        "--plain",
        o.plain,
        "print the log without colour sequences and with \\n line ends, for files and pipes");
    app.add_option(
           "--package",
           o.package_dir,
           "install the update package DIR (from vornish-pkg build) on the --card image first, "
           "making a 1 GiB card when the image is missing; the card is left as the firmware "
           "leaves it")
        ->type_name("DIR");
    app.add_option(
           "--siwx917-images",
           o.siwx917_dir,
           "write the images the SiWx917 received into DIR at the end (nwp_<slot>.rps, "
           "mcu_<slot>.rps)")
        ->type_name("DIR");
    app.add_option(
           "--siwx917-state",
           o.siwx917_state,
           "the SiWx917's own flash (its image slots and which are valid): read from FILE at "
           "start if it exists, written at the end and at a power cut")
        ->type_name("FILE");
    app.add_option(
           "--cut-power-at",
           o.cut_at_ms,
           "cut the power at this virtual time (exit status 5): the card keeps its completed "
           "block writes, a flash page in progress is left partly erased or programmed, backup "
           "SRAM and the SiWx917 keep their state in their files; the next run with the same "
           "files is the device booting again")
        ->type_name("MS")
        ->check(positive("milliseconds"));
    app.add_option("--fault", o.faults, vornish_sim::kFaultSpecHelp)->type_name("SPEC");
    app.add_option(
           "--json",
           o.json_file,
           "write the outcome, the cause, times, peak heap, SHA-256 of the flash and of each "
           "SiWx917 image and the stage table to FILE as JSON")
        ->type_name("FILE");
    app.add_option(
           "--frames",
           o.frames_dir,
           "write a PNG of each panel as it shows whenever it changes into DIR, named by panel "
           "and virtual time (back-000012345ms.png, front-000012345ms.png), the key moments "
           "side by side (contact-sheet.png) and the percentage over time (timeline.png); a "
           "folder holding another run's pictures is refused")
        ->type_name("DIR");
    app.add_flag(
        "--replace-frames",
        o.replace_frames,
        "let --frames remove the pictures of another run from its folder first");
}

void declare_campaign(CLI::App& campaign, vornish_sim::CampaignOptions& c) {
    campaign.add_option("--package", c.package_dir, "the update package DIR to cut into")
        ->type_name("DIR");
    campaign.add_option("--out", c.out_dir, "where report.json and cuts.png go")
        ->type_name("DIR")
        ->capture_default_str();
    campaign.add_option("--cuts", c.cuts, "cut at N random virtual times over the whole update")
        ->type_name("N");
    campaign.add_option("--seed", c.seed, "the random cuts' seed")->type_name("S");
    campaign.add_flag(
        "--every-write",
        c.every_write,
        "cut before and after every flash erase and program and every card block write of "
        "file-system metadata");
    campaign.add_option("--max", c.max, "at most N of the --every-write points, evenly sampled")
        ->type_name("N");
    campaign.add_option("--jobs", c.jobs, "cuts recovering at once (default: every core)")
        ->type_name("N");
    campaign
        .add_option(
            "--shard",
            [&c](const CLI::results_t& words) {
                unsigned index = 0, count = 0;
                char end = 0;
                if (std::sscanf(words[0].c_str(), "%u/%u%c", &index, &count, &end) != 2 ||
                    count == 0 || index >= count)
                    return false;
                c.shard = index;
                c.shards = count;
                return true;
            },
            "run only slice I of N (0 <= I < N) of the cuts; join the slices' reports with "
            "campaign merge")
        ->type_name("I/N");
}

bool check_files(const Options& o) {
    struct Memory {
        const std::string& file;
        uint64_t bytes;
    };
    for (Memory memory :
         {Memory{o.bkpsram_file, sizeof(kova_sim_bkpsram)},
          Memory{o.flash_file, sizeof(kova_sim_flash)},
          // Every slot of both image types full, and their header lines.
          Memory{o.siwx917_state, 2 * sim::kSiwx917Slots * (sim::kSiwx917SlotBytes + 64) + 64}}) {
        if (memory.file.empty())
            continue;
        std::string problem = vornish_sim::memory_file_problem(memory.file, memory.bytes);
        if (!problem.empty()) {
            host_tool::tool_fail(problem);
            return false;
        }
    }
    return true;
}

int run(const Options& o) {
    host_tool::interrupt_watch();
    if (!check_files(o))
        return host_tool::kUsageStatus;
    vornish_sim::RunSpec spec;
    for (const std::string& text : o.faults) {
        vornish_sim::FaultSpec fault;
        std::string error;
        if (!vornish_sim::fault_spec_parse(text, &fault, &error)) {
            host_tool::tool_fail("--fault " + error);
            return host_tool::kUsageStatus;
        }
        spec.faults.push_back(fault);
    }
    if (!o.siwx917_state.empty()) {
        std::string error;
        if (!sim::siwx917_state_load(&spec.chip, o.siwx917_state, &error)) {
            host_tool::tool_fail(error);
            return host_tool::kUsageStatus;
        }
    }
    if (!o.package_dir.empty()) {
        if (o.card_image.empty()) {
            host_tool::tool_fail("--package needs --card IMAGE");
            return host_tool::kUsageStatus;
        }
        if (!vornish_sim::package_card(o.card_image, o.package_dir)) {
            host_tool::tool_fail("the package could not be put on the card");
            return host_tool::kUsageStatus;
        }
    }
    std::unique_ptr<vornish_sim::FrameDump> frames;
    if (!o.frames_dir.empty()) {
        frames = std::make_unique<vornish_sim::FrameDump>(o.frames_dir, o.replace_frames);
        if (!frames->ok()) {
            host_tool::tool_fail(frames->problem());
            return host_tool::kUsageStatus;
        }
    }
    // Held for the whole run, across the firmware's resets.
    std::unique_ptr<host_tool::CardImage> card_image;
    try {
        if (!o.card_image.empty()) {
            card_image = std::make_unique<host_tool::CardImage>(
                o.card_image, host_tool::CardImageAccess::ReadWrite);
            spec.card = card_image->store();
        }
    } catch (const host_tool::CardImageError& error) {
        host_tool::tool_fail(error.what());
        return host_tool::kUsageStatus;
    }
    spec.debug = o.debug;
    spec.pace = o.pace;
    spec.limit_ms = o.run_for_s > 0 ? (uint64_t)std::llround(o.run_for_s * 1000.0) : 0;
    spec.cut_at_cycle =
        o.cut_at_ms > 0 ? (uint64_t)std::llround(o.cut_at_ms * sim::kCyclesPerTick) : 0;
    spec.flash_file = o.flash_file;
    spec.bkpsram_file = o.bkpsram_file;
    spec.frames = frames.get();
    auto plain = std::make_shared<vornish_sim::PlainLog>();
    spec.echo = [plain, on = o.plain](const char* data, size_t size) {
        if (on) {
            std::string text = plain->feed(data, size);
            std::fwrite(text.data(), 1, text.size(), stdout);
        } else {
            std::fwrite(data, 1, size, stdout);
        }
        std::fflush(stdout);
    };
    auto wall_start = std::chrono::steady_clock::now();
    vornish_sim::RunRecord record;
    try {
        record = vornish_sim::run_board(spec);
    } catch (const std::exception& error) {
        return host_tool::tool_fail(error.what());
    }
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    int failed_files = 0;
    if (!o.siwx917_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.siwx917_dir, ec);
        bool saved = sim::siwx917_state_save_images(record.chip, o.siwx917_dir);
        if (!saved)
            failed_files +=
                host_tool::tool_fail("cannot write the SiWx917 images into " + o.siwx917_dir);
    }
    if (!o.siwx917_state.empty()) {
        std::string error;
        if (!sim::siwx917_state_save(record.chip, o.siwx917_state, &error))
            failed_files += host_tool::tool_fail(error);
    }
    if (frames) {
        std::map<int, double> limits_s;
        for (const vornish_sim::StageRun& stage : record.stages) {
            if (stage.limit_s > 0)
                limits_s[stage.stage] = stage.limit_s;
        }
        if (!frames->finish(limits_s))
            record.frames_ok = false;
    }
    if (!record.frames_ok)
        failed_files +=
            host_tool::tool_fail("some frames could not be written into " + o.frames_dir);
    vornish_sim::RunReport report = vornish_sim::run_report_of(record, wall);
    std::fprintf(stderr, "\n%s", vornish_sim::run_report_text(report).c_str());
    if (!o.json_file.empty()) {
        std::ofstream json(o.json_file, std::ios::trunc);
        json << vornish_sim::run_report_json(report);
        if (!json)
            failed_files += host_tool::tool_fail("cannot write " + o.json_file);
    }
    int status = vornish_sim::run_outcome_status(record.outcome);
    // A run that could not keep what it was asked to keep is no pass.
    return status == 0 && failed_files ? 1 : status;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    vornish_sim::CampaignOptions c;
    std::vector<std::string> merge_reports;
    host_tool::ToolCommandLine cli(
        "vornish-sim",
        "Runs the updater firmware on the simulated board and prints its log UART. Exit status: "
        "0 update applied (reset requested), 1 update failed, 2 command line refused, 3 no "
        "outcome within --run-for, 4 firmware crash, 5 power cut (--cut-power-at), 130 "
        "interrupted.\n\nExamples:\n  vornish-sim --card card.img --package pkg --json run.json "
        "--plain >run.log\n  vornish-sim --card card.img --flash f.bin --bkpsram b.bin "
        "--siwx917-state chip.state --cut-power-at 4200; then the same without --cut-power-at\n"
        "  vornish-sim campaign --package pkg --cuts 50 --seed 7 --out cuts\n"
        "  vornish-sim campaign merge --out all shard0/report.json shard1/report.json");
    CLI::App& app = cli.app();
    declare_options(app, o);
    CLI::App* campaign = app.add_subcommand(
        "campaign",
        "cut the power at chosen points of an update of --package, boot again, let the update "
        "finish and compare with an uninterrupted run; exit 0 only when every cut recovered");
    declare_campaign(*campaign, c);
    CLI::App* merge = campaign->add_subcommand("merge", "join the report.json of campaign shards");
    merge->add_option("reports", merge_reports, "the shards' report.json files")
        ->required()
        ->type_name("REPORT");
    merge->add_option("--out", c.out_dir, "where the joined report goes")->type_name("DIR");
    if (std::optional<int> answered = cli.parse(argc, argv))
        return *answered;
    if (merge->parsed())
        return vornish_sim::campaign_merge(merge_reports, c.out_dir);
    if (campaign->parsed()) {
        if (c.package_dir.empty())
            return cli.usage_error("campaign needs --package DIR", campaign);
        if (c.cuts == 0 && !c.every_write)
            return cli.usage_error("campaign needs --cuts N or --every-write", campaign);
        c.self = std::filesystem::absolute(argv[0]).string();
        return vornish_sim::campaign_run(c);
    }
    return run(o);
}
