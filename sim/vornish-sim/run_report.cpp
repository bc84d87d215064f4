#include "run_report.h"

#include <cstdio>

#include <openssl/evp.h>

#include "machine.h"

namespace vornish_sim {

namespace {

std::string fixed(double value, int decimals = 3) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

} // namespace

std::string stage_name(int stage) {
    static const char* const names[] = {
        "Progress",
        "ReadManifest",
        "ValidateDFUImage",
        "FlashWrite",
        "FlashValidate",
        "917RadioWrite",
        "917RadioInstall",
        "917Write",
        "917Install",
        "ResourcesFileCleanup",
        "ResourcesDirCleanup",
        "ResourcesFileUnpack",
        "Completed",
        "Error",
    };
    if (stage >= 0 && stage < (int)(sizeof(names) / sizeof(names[0])))
        return names[stage];
    return "Stage" + std::to_string(stage);
}

std::string sha256_hex(const uint8_t* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; i++) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

RunReport run_report_of(const RunRecord& record, double wall_s) {
    RunReport report;
    report.outcome = record.outcome;
    report.update = summarize_log(record.log);
    // Error lines are the cause of a failure only; a run that applied has expected ones.
    if (record.outcome != RunOutcome::Failed && record.outcome != RunOutcome::Crash)
        report.update.cause.clear();
    report.stages = record.stages;
    report.virtual_s = double(record.cycles) / sim::kCpuHz;
    report.cpu_busy_s = double(record.busy_cycles) / sim::kCpuHz;
    report.wall_s = wall_s;
    report.peak_heap = record.peak_heap;
    report.flash_sha256 = sha256_hex(record.flash.data(), record.flash.size());
    for (const auto& [key, slot] : record.chip.slots) {
        report.images.push_back(
            {sim::siwx917_image_name(key.first),
             key.second,
             slot.valid,
             sha256_hex(slot.bytes.data(), slot.bytes.size())});
    }
    return report;
}

std::string run_report_outcome_text(const RunReport& report) {
    const UpdateSummary& u = report.update;
    switch (report.outcome) {
    case RunOutcome::Applied:
        return "reset requested";
    case RunOutcome::Failed:
        return "update failed in stage " + std::to_string(u.stage) + ": " + u.status;
    case RunOutcome::Crash:
        return "crash: " + (u.crash.empty() ? std::string("halted") : u.crash);
    case RunOutcome::PowerCut:
        return "power cut";
    case RunOutcome::Interrupted:
        return "interrupted";
    case RunOutcome::NoOutcome:
        break;
    }
    return "no outcome";
}

std::string run_report_text(const RunReport& report) {
    const UpdateSummary& u = report.update;
    std::string out = "vornish-sim: outcome: " + run_report_outcome_text(report) + "\n";
    if (!u.cause.empty())
        out += "vornish-sim: cause: " + u.cause + "\n";
    if (u.stage >= 0) {
        out += "vornish-sim: final stage " + std::to_string(u.stage) + " (" + u.status +
               "), overall " + std::to_string(u.overall) + "%\n";
    } else {
        out += "vornish-sim: no update ran\n";
    }
    out += "vornish-sim: " + fixed(report.virtual_s) + " s of virtual time in " +
           fixed(report.wall_s) + " s of wall time, ";
    if (report.cpu_busy_s >= 0)
        out += "CPU busy " + fixed(report.cpu_busy_s) + " s, ";
    out += "peak firmware heap " + std::to_string(report.peak_heap) + " bytes\n";
    if (report.stages.empty())
        return out;
    char row[160];
    std::snprintf(
        row,
        sizeof(row),
        "%5s  %-21s %10s %10s %10s\n",
        "stage",
        "name",
        "start s",
        "took s",
        "limit s");
    out += row;
    for (const StageRun& s : report.stages) {
        std::string limit = s.limit_s > 0 ? fixed(s.limit_s) : "-";
        std::snprintf(
            row,
            sizeof(row),
            "%5d  %-21s %10s %10s %10s\n",
            s.stage,
            stage_name(s.stage).c_str(),
            fixed(double(s.start_cycle) / sim::kCpuHz).c_str(),
            fixed(double(s.end_cycle - s.start_cycle) / sim::kCpuHz).c_str(),
            limit.c_str());
        out += row;
    }
    return out;
}

std::string run_report_json(const RunReport& report) {
    const UpdateSummary& u = report.update;
    std::string j = "{\n";
    j += "  \"outcome\": " + json_string(run_outcome_name(report.outcome)) + ",\n";
    j += "  \"exit_status\": " + std::to_string(run_outcome_status(report.outcome)) + ",\n";
    j += "  \"final_stage\": " + std::to_string(u.stage) + ",\n";
    j += "  \"final_stage_name\": " + json_string(u.stage >= 0 ? stage_name(u.stage) : "") + ",\n";
    j += "  \"final_stage_text\": " + json_string(u.status) + ",\n";
    j += "  \"cause\": " + json_string(u.cause) + ",\n";
    j += "  \"crash\": " + json_string(u.crash) + ",\n";
    j += "  \"overall_percent\": " + std::to_string(u.overall) + ",\n";
    j += "  \"virtual_s\": " + fixed(report.virtual_s, 6) + ",\n";
    j += "  \"wall_s\": " + fixed(report.wall_s, 3) + ",\n";
    if (report.cpu_busy_s >= 0)
        j += "  \"cpu_busy_s\": " + fixed(report.cpu_busy_s, 6) + ",\n";
    j += "  \"peak_heap_bytes\": " + std::to_string(report.peak_heap) + ",\n";
    j += "  \"flash_sha256\": " + json_string(report.flash_sha256) + ",\n";
    j += "  \"siwx917_images\": [";
    for (size_t i = 0; i < report.images.size(); i++) {
        const RunReport::Image& image = report.images[i];
        j += std::string(i ? "," : "") + "\n    {\"type\": " + json_string(image.type) +
             ", \"slot\": " + std::to_string(image.slot) +
             ", \"valid\": " + (image.valid ? "true" : "false") +
             ", \"sha256\": " + json_string(image.sha256) + "}";
    }
    j += report.images.empty() ? "],\n" : "\n  ],\n";
    j += "  \"stages\": [";
    for (size_t i = 0; i < report.stages.size(); i++) {
        const StageRun& s = report.stages[i];
        j += std::string(i ? "," : "") + "\n    {\"stage\": " + std::to_string(s.stage) +
             ", \"name\": " + json_string(stage_name(s.stage)) +
             ", \"start_s\": " + fixed(double(s.start_cycle) / sim::kCpuHz, 6) +
             ", \"duration_s\": " + fixed(double(s.end_cycle - s.start_cycle) / sim::kCpuHz, 6);
        if (s.limit_s > 0)
            j += ", \"limit_s\": " + fixed(s.limit_s, 6);
        j += "}";
    }
    j += report.stages.empty() ? "]\n" : "\n  ]\n";
    return j + "}\n";
}

} // namespace vornish_sim
