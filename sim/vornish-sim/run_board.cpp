#include "run_board.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "interrupt.h"
#include <kova/core/memmgr.h>

#include "clock/clock_controller.h"
#include "display_board.h"
#include "frame_dump.h"
#include "machine.h"
#include "nvm_access.h"
#include "power_board.h"
#include "run_summary.h"
#include "sdcard/sd_card.h"
#include "sdmmc1.h"
#include "siwx917/siwx917.h"

extern "C" void (*const kova_hal_vector_table[])(void);
extern "C" uint8_t kova_sim_flash[4096u * 1024u];

namespace vornish_sim {

namespace {

// After the error line the GUI renders it and both panels take the frame well within this.
constexpr uint64_t kErrorShownMs = 500;

// The card's blocks, with every write told to the run as it reaches the card.
class WatchedStore : public sim::BlockStore {
  public:
    WatchedStore(
        std::shared_ptr<sim::BlockStore> inner, std::function<void(uint64_t, const uint8_t*)> seen)
        : inner_(std::move(inner)), seen_(std::move(seen)) {}
    uint64_t block_count() const override { return inner_->block_count(); }
    void read(uint64_t block, uint8_t* out) override { inner_->read(block, out); }
    void write(uint64_t block, const uint8_t* in) override {
        inner_->write(block, in);
        seen_(block, in);
    }
    void flush() override { inner_->flush(); }

  private:
    std::shared_ptr<sim::BlockStore> inner_;
    std::function<void(uint64_t, const uint8_t*)> seen_;
};

// What the hardware has had to do so far, in seconds of its own time (see StageRun::limit_s).
struct Work {
    size_t flash_ops_seen = 0;
    uint64_t heard = 0, card_bytes = 0;
    double seconds = 0;
};

} // namespace

int run_outcome_status(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Applied:
        return 0;
    case RunOutcome::Failed:
        return 1;
    case RunOutcome::NoOutcome:
        return 3;
    case RunOutcome::Crash:
        return 4;
    case RunOutcome::PowerCut:
        return 5;
    case RunOutcome::Interrupted:
        return host_tool::kInterruptedStatus;
    }
    return 3;
}

const char* run_outcome_name(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Applied:
        return "applied";
    case RunOutcome::Failed:
        return "failed";
    case RunOutcome::NoOutcome:
        return "no outcome";
    case RunOutcome::Crash:
        return "crash";
    case RunOutcome::PowerCut:
        return "power cut";
    case RunOutcome::Interrupted:
        return "interrupted";
    }
    return "no outcome";
}

RunRecord run_board(const RunSpec& spec) {
    RunRecord record;
    const uint64_t limit_cycles =
        spec.limit_ms ? spec.limit_ms * sim::kCyclesPerTick : UINT64_MAX / 2;
    bool keep = spec.keep_memories;
    sim::FlashOptionBytes option_bytes;
    sim::Siwx917State chip_state = spec.chip;
    uint64_t base = 0; // cycles of the boards before this one (the firmware's own resets)
    size_t next_checkpoint = 0;
    std::optional<uint64_t> error_seen; // cycle of the update's error line
    auto wall_start = std::chrono::steady_clock::now();

    for (;;) {
        sim::MachineOptions mo;
        mo.bkpsram_file = spec.bkpsram_file;
        mo.keep_bkpsram = keep;
        sim::Machine machine(mo);
        sim::attach_clock_controller(machine);
        auto now = [&] { return base + machine.cycles(); };
        sim::FlashModelOptions fo;
        fo.file = spec.flash_file;
        fo.keep_contents = keep;
        fo.option_bytes = option_bytes;
        sim::FlashModel flash(machine, fo);
        std::shared_ptr<sim::SdCard> card;
        if (spec.card) {
            sim::SdCardOptions co;
            co.kind = sim::SdCardKind::SdV2High;
            co.store =
                std::make_shared<WatchedStore>(spec.card, [&](uint64_t block, const uint8_t* in) {
                    bool metadata = spec.is_metadata && spec.is_metadata(block, in);
                    record.card_writes.push_back({now(), block, metadata});
                });
            card = std::make_shared<sim::SdCard>(co);
        }
        auto sdmmc = sim::attach_sdmmc(machine, card);
        sim::PowerBoardOptions po;
        sim::Siwx917 chip(machine);
        chip.set_state(chip_state);
        for (const FaultSpec& f : spec.faults) {
            if (f.kind == FaultSpec::Battery)
                po.battery.charge = f.percent / 100.0;
            else if (f.kind == FaultSpec::Siwx917Silent)
                chip.faults().silent.insert(f.prompt);
            else if (f.kind == FaultSpec::Siwx917InstallFails)
                chip.faults().install_fails = true;
            else if (card && f.at_ms * sim::kCyclesPerTick >= base) {
                bool pulled = f.kind == FaultSpec::CardPulled;
                machine.schedule(f.at_ms * sim::kCyclesPerTick - base, [&sdmmc, &card, pulled] {
                    if (pulled)
                        sdmmc->insert(nullptr);
                    else
                        card->set_silent(true);
                });
            }
        }
        sim::PowerBoard power = sim::attach_power_board(machine, po);
        sim::DisplayBoard displays = sim::attach_display_board(machine);
        (void)power;

        // The update's stages, from the worker's "Stage" lines as they leave the log UART.
        Work work;
        auto work_now = [&] {
            const auto& ops = flash.operations();
            for (size_t i = work.flash_ops_seen; i < ops.size(); i++) {
                uint64_t end = ops[i].end_cycle ? ops[i].end_cycle : machine.cycles();
                work.seconds += double(end - ops[i].start_cycle) / sim::kCpuHz;
            }
            // A running operation is counted again from its start next time.
            work.flash_ops_seen = ops.size();
            if (!ops.empty() && !ops.back().end_cycle) {
                work.flash_ops_seen--;
                work.seconds -= double(machine.cycles() - ops.back().start_cycle) / sim::kCpuHz;
            }
            uint64_t heard = chip.heard().size();
            work.seconds += double(heard - work.heard) * 10.0 / chip.baud();
            work.heard = heard;
            uint64_t bytes = sdmmc->stats().bytes_to_host + sdmmc->stats().bytes_from_host;
            if (sdmmc->bus_bytes_per_second())
                work.seconds += double(bytes - work.card_bytes) / sdmmc->bus_bytes_per_second();
            work.card_bytes = bytes;
            return work.seconds;
        };
        // A stage the board restarted under goes on counting this board's work from zero.
        double stage_work_start = 0;
        auto close_stage = [&](uint64_t at) {
            if (!record.stages.empty() && !record.stages.back().end_cycle) {
                record.stages.back().end_cycle = at;
                record.stages.back().limit_s += work_now() - stage_work_start;
            }
        };
        std::string line;
        uint64_t line_cycle = 0;
        machine.set_log_echo([&](const char* data, size_t size) {
            if (spec.echo)
                spec.echo(data, size);
            for (size_t i = 0; i < size; i++) {
                if (line.empty())
                    line_cycle = now();
                line.push_back(data[i]);
                if (data[i] != '\n')
                    continue;
                std::string message;
                if (log_message(line, "UpdWorker", &message) && message.rfind("Stage ", 0) == 0) {
                    int stage = std::atoi(message.c_str() + 6);
                    if (record.stages.empty() || record.stages.back().stage != stage) {
                        close_stage(line_cycle);
                        stage_work_start = work_now();
                        record.stages.push_back({stage, line_cycle, 0, 0});
                    }
                } else if (
                    !error_seen && log_message(line, "UpdaterSrv", &message) &&
                    message.rfind("Error: ", 0) == 0) {
                    error_seen = line_cycle;
                }
                line.clear();
            }
        });
        if (spec.debug)
            nvm_set_debug_flag();
        machine.set_vector_table(kova_hal_vector_table);
        machine.boot();

        // Stops at the cut, at each checkpoint, and once the error has been shown.
        bool stop_due = false;
        uint64_t stop_event = 0;
        auto plan_stop = [&] {
            if (stop_event)
                machine.cancel(stop_event);
            uint64_t at = UINT64_MAX;
            if (spec.cut_at_cycle)
                at = spec.cut_at_cycle;
            if (next_checkpoint < spec.checkpoints.size())
                at = std::min(at, spec.checkpoints[next_checkpoint]);
            if (error_seen)
                at = std::min(at, *error_seen + kErrorShownMs * sim::kCyclesPerTick);
            stop_event = 0;
            if (at != UINT64_MAX)
                stop_event = machine.schedule(at > now() ? at - now() : 0, [&] {
                    stop_event = 0;
                    stop_due = true;
                });
        };
        plan_stop();
        uint64_t looked_ms = UINT64_MAX;
        size_t followed = 0;
        bool error_planned = false;
        auto condition = [&] {
            if (error_seen && !error_planned) {
                error_planned = true;
                plan_stop();
            }
            if (machine.elapsed_ms() != looked_ms) {
                looked_ms = machine.elapsed_ms();
                if (spec.frames) {
                    uint64_t ms = (base + machine.cycles()) / sim::kCyclesPerTick;
                    size_t end = machine.log().rfind('\n');
                    if (end != std::string::npos && end + 1 > followed) {
                        spec.frames->follow_log(
                            machine.log().substr(followed, end + 1 - followed), ms);
                        followed = end + 1;
                    }
                    record.frames_ok = spec.frames->sample(displays, ms) && record.frames_ok;
                }
                if (host_tool::interrupt_requested())
                    return true;
            }
            return stop_due;
        };

        sim::RunResult result = sim::RunResult::TimeLimit;
        bool cut = false;
        for (;;) {
            uint64_t left = limit_cycles > now() ? (limit_cycles - now()) / sim::kCyclesPerTick : 0;
            if (left == 0)
                break;
            uint64_t slice = spec.pace ? std::min<uint64_t>(10, left) : left;
            result = machine.run_until(condition, slice);
            if (spec.pace) {
                std::this_thread::sleep_until(
                    wall_start + std::chrono::milliseconds(now() / sim::kCyclesPerTick));
            }
            if (result == sim::RunResult::TimeLimit && spec.pace)
                continue;
            if (result != sim::RunResult::Condition)
                break;
            if (host_tool::interrupt_requested()) {
                record.outcome = RunOutcome::Interrupted;
                break;
            }
            if (!stop_due)
                continue;
            stop_due = false;
            uint64_t at = now();
            if (spec.cut_at_cycle && at >= spec.cut_at_cycle) {
                cut = true;
                break;
            }
            if (error_seen && at >= *error_seen + kErrorShownMs * sim::kCyclesPerTick) {
                record.outcome = RunOutcome::Failed;
                break;
            }
            bool cut_here = false;
            while (next_checkpoint < spec.checkpoints.size() &&
                   spec.checkpoints[next_checkpoint] <= at) {
                next_checkpoint++;
                if (spec.at_checkpoint && spec.at_checkpoint(at))
                    cut_here = true;
            }
            if (cut_here) {
                cut = true;
                break;
            }
            plan_stop();
        }
        if (stop_event)
            machine.cancel(stop_event);
        if (cut) {
            const auto& ops = flash.operations();
            if (!ops.empty() && !ops.back().end_cycle) {
                record.cut_under = ops.back().kind == sim::FlashOperation::PageErase ? "flash erase"
                                   : ops.back().kind == sim::FlashOperation::OptionBytes
                                       ? "option bytes write"
                                       : "flash program";
            }
            flash.cut_power();
            chip.cut_power();
            record.outcome = RunOutcome::PowerCut;
        }
        close_stage(now());
        record.busy_cycles += machine.busy_cycles();
        if (xPortGetFreeHeapSize() != 0) {
            record.peak_heap = std::max(
                record.peak_heap, xPortGetTotalHeapSize() - xPortGetMinimumEverFreeHeapSize());
        }
        record.log += machine.log();
        for (sim::FlashOperation op : flash.operations()) {
            op.start_cycle += base;
            if (op.end_cycle)
                op.end_cycle += base;
            record.flash_operations.push_back(op);
        }
        option_bytes = flash.programmed_option_bytes();
        chip_state = chip.state();
        uint64_t machine_cycles = machine.cycles();
        bool halted = result == sim::RunResult::Halted && !cut;
        // Reloading the option bytes restarts the updater itself; any other reset request ends
        // the run, as the device would now start the firmware the update installed.
        if (halted && machine.reset_requested() && flash.option_load_launched() &&
            base + machine_cycles < limit_cycles) {
            if (spec.echo) {
                static const char note[] =
                    "\nvornish-sim: the firmware reloaded its option bytes\n";
                spec.echo(note, sizeof(note) - 1);
            }
            base += machine_cycles;
            keep = true;
            continue;
        }
        if (halted)
            record.outcome = machine.reset_requested() ? RunOutcome::Applied : RunOutcome::Crash;
        record.cycles = base + machine_cycles;
        record.flash.assign(flash.contents(), flash.contents() + flash.size_bytes());
        record.chip = chip_state;
        break;
    }
    return record;
}

} // namespace vornish_sim
