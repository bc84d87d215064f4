#include "campaign.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include <cjson/cJSON.h>

#include "card_image.h"
#include "card_state.h"
#include "cli.h"
#include "cut_picture.h"
#include "machine.h"
#include "package_card.h"
#include "progress.h"
#include "run_board.h"
#include "run_report.h"

namespace vornish_sim {

namespace fs = std::filesystem;

namespace {

struct CutPoint {
    uint64_t cycle = 0;
    std::string kind; // "random", "before flash erase", "after card metadata write", ...
};

struct CutResult {
    CutPoint point;
    int stage = -1;
    bool clean = false;
    std::string problems;
    std::string command;
};

struct FinalState {
    std::vector<uint8_t> flash;
    std::vector<uint8_t> nwp, mcu; // the images the SiWx917 starts
    CardTree tree;
    std::string fsck;
};

// 512-byte pieces of the package's files: a card block written with one of them is a resource
// file's data, any other block (folder entries, allocation bitmap and table, boot region,
// zeroed clusters) the file system's metadata.
class DataBlocks {
  public:
    explicit DataBlocks(const std::string& package_dir) {
        for (const auto& entry : fs::recursive_directory_iterator(package_dir)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            for (size_t at = 0; at + sim::kSdBlockSize <= bytes.size(); at += sim::kSdBlockSize) {
                std::string_view piece(bytes.data() + at, sim::kSdBlockSize);
                if (piece.find_first_not_of('\0') != std::string_view::npos)
                    hashes_.insert(std::hash<std::string_view>{}(piece));
            }
        }
    }
    bool is_data(const uint8_t* block) const {
        std::string_view piece(reinterpret_cast<const char*>(block), sim::kSdBlockSize);
        return hashes_.count(std::hash<std::string_view>{}(piece)) != 0;
    }

  private:
    std::unordered_set<size_t> hashes_;
};

std::string cut_ms_text(uint64_t cycle) {
    char text[48];
    std::snprintf(text, sizeof(text), "%.8f", double(cycle) / sim::kCyclesPerTick);
    // Trailing zeros say nothing.
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

FinalState final_state(
    const RunRecord& record,
    const host_tool::CardImage& card,
    const std::set<uint64_t>& written,
    const std::string& scratch) {
    FinalState state;
    state.flash = record.flash;
    if (const sim::Siwx917Slot* nwp = record.chip.running(sim::Siwx917Image::Nwp))
        state.nwp = nwp->bytes;
    if (const sim::Siwx917Slot* mcu = record.chip.running(sim::Siwx917Image::Mcu))
        state.mcu = mcu->bytes;
    // fsck first: reading the tree mounts the volume, which may stamp it.
    state.fsck = card_fsck_ext(card, written, scratch);
    if (!card_tree(card, &state.tree))
        state.tree["(unreadable)"] = "";
    return state;
}

std::string differences(const FinalState& got, const FinalState& want, RunOutcome outcome) {
    std::string out;
    if (outcome != RunOutcome::Applied)
        out += std::string("recovery run: ") + run_outcome_name(outcome) + "; ";
    if (got.flash != want.flash)
        out += "flash differs; ";
    if (got.nwp != want.nwp || got.mcu != want.mcu)
        out += "SiWx917 images differ; ";
    if (got.tree != want.tree) {
        out += "/ext differs:";
        for (const auto& [name, digest] : got.tree) {
            auto it = want.tree.find(name);
            out += it == want.tree.end() ? " +" + name : it->second != digest ? " ~" + name : "";
        }
        for (const auto& [name, digest] : want.tree)
            out += got.tree.count(name) ? "" : " -" + name;
        out += "; ";
    }
    if (!got.fsck.empty())
        out += "fsck: " + got.fsck.substr(0, got.fsck.find('\n')) + "; ";
    if (out.size() >= 2)
        out.resize(out.size() - 2);
    for (char& c : out)
        c = c == '\t' || c == '\n' ? ' ' : c;
    return out;
}

std::vector<CutPoint> choose_points(const CampaignOptions& o, const RunRecord& reference) {
    std::vector<CutPoint> points;
    uint64_t end =
        reference.stages.empty() ? reference.cycles : reference.stages.back().start_cycle;
    if (o.cuts) {
        std::mt19937_64 random(o.seed);
        std::uniform_int_distribution<uint64_t> when(1, end - 1);
        for (unsigned i = 0; i < o.cuts; i++)
            points.push_back({when(random), "random"});
    }
    if (o.every_write) {
        std::vector<CutPoint> writes;
        for (const sim::FlashOperation& op : reference.flash_operations) {
            const char* what = op.kind == sim::FlashOperation::PageErase     ? "flash erase"
                               : op.kind == sim::FlashOperation::OptionBytes ? "option bytes write"
                                                                             : "flash program";
            writes.push_back({op.start_cycle, std::string("before ") + what});
            if (op.end_cycle)
                writes.push_back({op.end_cycle, std::string("after ") + what});
        }
        for (const CardWrite& w : reference.card_writes) {
            if (!w.metadata)
                continue;
            writes.push_back({w.cycle - 1, "before card metadata write"});
            writes.push_back({w.cycle + 1, "after card metadata write"});
        }
        std::stable_sort(writes.begin(), writes.end(), [](const CutPoint& a, const CutPoint& b) {
            return a.cycle < b.cycle;
        });
        writes.erase(
            std::unique(
                writes.begin(),
                writes.end(),
                [](const CutPoint& a, const CutPoint& b) { return a.cycle == b.cycle; }),
            writes.end());
        if (o.max && writes.size() > o.max) {
            std::vector<CutPoint> sampled;
            for (size_t i = 0; i < o.max; i++)
                sampled.push_back(writes[i * writes.size() / o.max]);
            writes = std::move(sampled);
        }
        points.insert(points.end(), writes.begin(), writes.end());
    }
    std::stable_sort(points.begin(), points.end(), [](const CutPoint& a, const CutPoint& b) {
        return a.cycle < b.cycle;
    });
    std::vector<CutPoint> mine;
    for (size_t i = 0; i < points.size(); i++) {
        if (i % o.shards == o.shard)
            mine.push_back(points[i]);
    }
    return mine;
}

std::string report_json(
    const std::vector<CutResult>& results,
    const std::string& package,
    const std::string& shard,
    double wall_s,
    unsigned jobs) {
    size_t clean =
        std::count_if(results.begin(), results.end(), [](const CutResult& r) { return r.clean; });
    std::string j =
        "{\n  \"package\": " + json_string(package) + ",\n  \"shard\": " + json_string(shard) +
        ",\n  \"cuts\": " + std::to_string(results.size()) +
        ",\n  \"clean\": " + std::to_string(clean) + ",\n  \"wall_s\": " + std::to_string(wall_s) +
        ",\n  \"jobs\": " + std::to_string(jobs) + ",\n  \"entries\": [";
    for (size_t i = 0; i < results.size(); i++) {
        const CutResult& r = results[i];
        j += std::string(i ? "," : "") + "\n    {\"cut_ms\": " + cut_ms_text(r.point.cycle) +
             ", \"cycle\": " + std::to_string(r.point.cycle) +
             ", \"stage\": " + std::to_string(r.stage) +
             ", \"stage_name\": " + json_string(r.stage >= 0 ? stage_name(r.stage) : "") +
             ", \"kind\": " + json_string(r.point.kind) +
             ", \"clean\": " + (r.clean ? "true" : "false") +
             ", \"problems\": " + json_string(r.problems) +
             ", \"command\": " + json_string(r.command) + "}";
    }
    j += results.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return j;
}

// The table on standard output, report.json and cuts.png; the exit status.
int finish(
    const std::vector<CutResult>& results,
    const std::string& out_dir,
    const std::string& package,
    const std::string& shard,
    double wall_s,
    unsigned jobs) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    size_t clean = 0;
    bool header = false;
    for (const CutResult& r : results) {
        clean += r.clean;
        if (r.clean)
            continue;
        if (!header) {
            std::printf("%14s  %-21s %-28s %s\n", "cut ms", "stage", "write hit", "what differs");
            header = true;
        }
        std::printf(
            "%14s  %-21s %-28s %s\n    %s\n",
            cut_ms_text(r.point.cycle).c_str(),
            r.stage >= 0 ? stage_name(r.stage).c_str() : "-",
            r.point.kind.c_str(),
            r.problems.c_str(),
            r.command.c_str());
    }
    std::printf(
        "campaign: %zu cuts, %zu clean, %.1f s of wall time on %u jobs\n",
        results.size(),
        clean,
        wall_s,
        jobs);
    std::ofstream json(out_dir + "/report.json", std::ios::trunc);
    json << report_json(results, package, shard, wall_s, jobs);
    std::vector<CutDot> dots;
    for (const CutResult& r : results)
        dots.push_back({double(r.point.cycle) / sim::kCpuHz, r.stage, r.clean});
    bool drawn = cut_picture_write(out_dir + "/cuts.png", dots);
    if (!json || !drawn)
        return host_tool::tool_fail("cannot write the report into " + out_dir);
    return clean == results.size() ? 0 : 1;
}

} // namespace

int campaign_run(const CampaignOptions& o) {
    auto wall_start = std::chrono::steady_clock::now();
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::string work = o.out_dir + "/work";
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) {
        host_tool::tool_fail("cannot make " + work + ": " + ec.message());
        return host_tool::kUsageStatus;
    }
    std::string start = fs::absolute(work + "/start.img").string();
    fs::remove(start, ec);
    if (!package_card(start, o.package_dir)) {
        host_tool::tool_fail("the package could not be put on a card");
        return host_tool::kUsageStatus;
    }
    DataBlocks data(o.package_dir);

    // The uninterrupted update, on a card whose writes stay in this process.
    std::set<uint64_t> written;
    RunSpec spec;
    spec.is_metadata = [&](uint64_t block, const uint8_t* in) {
        written.insert(block);
        return !data.is_data(in);
    };
    FinalState reference;
    RunRecord reference_run;
    {
        host_tool::CardImage card(start, host_tool::CardImageAccess::ReadOnly);
        spec.card = card.store();
        reference_run = run_board(spec);
        if (reference_run.outcome != RunOutcome::Applied) {
            return host_tool::tool_fail(
                std::string("the uninterrupted update did not apply: ") +
                run_outcome_name(reference_run.outcome));
        }
        reference = final_state(reference_run, card, written, work);
        if (!reference.fsck.empty())
            return host_tool::tool_fail(
                "the uninterrupted update leaves /ext unclean: " + reference.fsck);
    }
    std::vector<CutPoint> points = choose_points(o, reference_run);

    // The same update again, forked at each cut point: the child cuts the power there and
    // boots again, the parent goes on to the next point.
    struct Child {
        pid_t pid;
        int pipe;
        size_t index;
    };
    std::vector<Child> running;
    std::vector<CutResult> results(points.size());
    auto collect = [&](const Child& child) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(child.pipe, buffer, sizeof(buffer))) > 0;)
            text.append(buffer, (size_t)n);
        ::close(child.pipe);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        CutResult& r = results[child.index];
        size_t tab = text.find('\t'), tab2 = text.find('\t', tab + 1);
        size_t tab3 = tab2 == std::string::npos ? tab2 : text.find('\t', tab2 + 1);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || tab3 == std::string::npos) {
            r.clean = false;
            r.problems = "the recovery run itself failed (" +
                         (WIFSIGNALED(status) ? std::string(strsignal(WTERMSIG(status)))
                                              : "status " + std::to_string(WEXITSTATUS(status))) +
                         ")";
            return;
        }
        r.stage = std::atoi(text.c_str());
        r.clean = text.compare(tab + 1, 1, "1") == 0;
        std::string under = text.substr(tab2 + 1, tab3 - tab2 - 1);
        if (!under.empty())
            r.point.kind += " (" + under + " in progress)";
        r.problems = text.substr(tab3 + 1);
        while (!r.problems.empty() && r.problems.back() == '\n')
            r.problems.pop_back();
    };
    // The oldest child first: reading its pipe to the end waits for it, and cuts take about
    // the same time each.
    auto wait_one = [&] {
        Child child = running.front();
        running.erase(running.begin());
        collect(child);
    };
    for (size_t i = 0; i < points.size(); i++) {
        results[i].point = points[i];
        std::string pkg = shell_quoted(fs::absolute(o.package_dir).string());
        std::string files = " --card cut.img --flash cut-flash.bin --bkpsram cut-bkpsram.bin "
                            "--siwx917-state cut-siwx917.state";
        results[i].command = "rm -f cut.img cut-flash.bin cut-bkpsram.bin cut-siwx917.state; " +
                             shell_quoted(o.self) + files + " --package " + pkg +
                             " --cut-power-at " + cut_ms_text(points[i].cycle) + "; " +
                             shell_quoted(o.self) + files;
    }

    host_tool::CardImage card(start, host_tool::CardImageAccess::ReadOnly);
    written.clear();
    spec.card = card.store();
    for (const CutPoint& p : points)
        spec.checkpoints.push_back(p.cycle);
    size_t next = 0;
    int child_pipe = -1;
    spec.at_checkpoint = [&](uint64_t) {
        size_t index = next++;
        while (running.size() >= jobs)
            wait_one();
        int ends[2];
        if (::pipe(ends) != 0)
            return false;
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ends[0]);
            for (const Child& c : running)
                ::close(c.pipe);
            child_pipe = ends[1];
            return true;
        }
        ::close(ends[1]);
        if (pid < 0) {
            ::close(ends[0]);
            results[index].problems = "could not fork";
            return false;
        }
        running.push_back({pid, ends[0], index});
        return false;
    };
    RunRecord first = run_board(spec);
    if (child_pipe >= 0) {
        // The child: the power is off. Boot again on what the cut left and let it finish.
        int stage = first.stages.empty() ? -1 : first.stages.back().stage;
        RunSpec again;
        again.card = card.store();
        again.keep_memories = true;
        again.chip = first.chip;
        // A recovery that takes far longer than the whole update did is a hang.
        again.limit_ms = 4 * reference_run.cycles / sim::kCyclesPerTick + 60000;
        again.is_metadata = [&](uint64_t block, const uint8_t*) {
            written.insert(block);
            return false;
        };
        RunRecord second = run_board(again);
        FinalState state = final_state(second, card, written, work);
        std::string problems = differences(state, reference, second.outcome);
        std::string line = std::to_string(stage) + "\t" + (problems.empty() ? "1" : "0") + "\t" +
                           first.cut_under + "\t" + problems + "\n";
        ssize_t sent = ::write(child_pipe, line.data(), line.size());
        ::_exit(sent == (ssize_t)line.size() ? 0 : 1);
    }
    while (!running.empty())
        wait_one();
    if (first.outcome != RunOutcome::Applied || first.log != reference_run.log)
        std::fprintf(
            stderr,
            "vornish-sim: warning: the checkpointed run differs from the uninterrupted one\n");
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::string shard = std::to_string(o.shard) + "/" + std::to_string(o.shards);
    int status =
        finish(results, o.out_dir, fs::absolute(o.package_dir).string(), shard, wall, jobs);
    fs::remove_all(work, ec);
    return status;
}

int campaign_merge(const std::vector<std::string>& reports, const std::string& out_dir) {
    std::vector<CutResult> results;
    std::string package;
    double wall = 0;
    unsigned jobs = 0;
    for (const std::string& path : reports) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        cJSON* root = in ? cJSON_Parse(text.c_str()) : nullptr;
        cJSON* entries = cJSON_GetObjectItemCaseSensitive(root, "entries");
        if (!root || !cJSON_IsArray(entries)) {
            cJSON_Delete(root);
            host_tool::tool_fail(path + ": not a campaign report.json");
            return host_tool::kUsageStatus;
        }
        auto text_of = [](cJSON* object, const char* key) {
            cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
            return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
        };
        auto number_of = [](cJSON* object, const char* key) {
            cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
            return cJSON_IsNumber(item) ? item->valuedouble : -1.0;
        };
        package = text_of(root, "package");
        wall += std::max(0.0, number_of(root, "wall_s"));
        jobs += (unsigned)std::max(0.0, number_of(root, "jobs"));
        cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, entries) {
            CutResult r;
            cJSON* cycle = cJSON_GetObjectItemCaseSensitive(entry, "cycle");
            if (!cJSON_IsNumber(cycle) || cycle->valuedouble < 0) {
                cJSON_Delete(root);
                host_tool::tool_fail(path + ": an entry without its cycle");
                return host_tool::kUsageStatus;
            }
            r.point.cycle = (uint64_t)cycle->valuedouble;
            r.point.kind = text_of(entry, "kind");
            r.stage = (int)number_of(entry, "stage");
            r.clean = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(entry, "clean"));
            r.problems = text_of(entry, "problems");
            r.command = text_of(entry, "command");
            results.push_back(std::move(r));
        }
        cJSON_Delete(root);
    }
    std::stable_sort(results.begin(), results.end(), [](const CutResult& a, const CutResult& b) {
        return a.point.cycle < b.point.cycle;
    });
    return finish(results, out_dir, package, "merged", wall, jobs);
}

} // namespace vornish_sim
