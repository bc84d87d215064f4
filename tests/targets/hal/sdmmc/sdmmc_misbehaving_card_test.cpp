// The card driver against cards that answer wrongly: for each seed a board boots with a card of
// one of the five kinds in misbehaving mode, brings it up, writes and reads blocks through the
// driver and the FAT layer's disk (which tries a failed transfer once more after a bring-up), and
// brings it up again after every failure. Whatever the card
// does, the firmware must not crash or hang, every failure must come back as false (or a disk
// result) with the driver's own log lines and the card not alive, a write reported done must be
// on the card, and a read reported done must hold what the card holds.
//
// The default table runs the kinds of misbehaviour whose consequences show quickly. The slow
// ones (an OCR that never gets ready, register data that never comes, endless busy) each end in
// tens of thousands of polls or seconds of polled time-outs; they run when
// VORNISH_SDMMC_FUZZ_SLOW_SEEDS gives a number of seeds. VORNISH_SDMMC_FUZZ_SEEDS replaces the
// number of quick seeds per table row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <vector>

#include <hal/fatfs/sd_fatfs_driver.h>
#include <kova/core/thread.h>

#include "../../../sim/support/sdmmc_board.h"

using namespace sdmmc_test;
using sim::SdCardKind;

namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kBringUps = 3;       // tries of the bring-up per run
constexpr uint64_t kBringUpMs = 200000; // the longest a bring-up may take on any card
constexpr uint64_t kChunkMs = 20100;    // one transfer: its wait, the wait for the transfer state
constexpr const char* kStepTag = "FuzzStep";

// What the driver may say, and nothing else.
const std::vector<std::regex>& driver_lines() {
    static const std::vector<std::regex> lines = [] {
        const char* patterns[] = {
            "Init OK",
            "MMC init failed, trying SD card",
            "SD card init failed",
            "SDMMC_CmdBlockLength failed with error 0x[0-9a-f]{8}",
            "sdmmc_mmc_power_on failed with error 0x[0-9a-f]{8}",
            "Found (high|low) capacity MMC",
            "sdmmc_mmc_init_card failed with error 0x[0-9a-f]{8}",
            "sdmmc_mmc_wide_bus_mode failed",
            "sdmmc_mmc_config_speed_bus_mode failed",
            "sdmmc_init_mmc failed",
            "(No response|Response) to CMD8, assume SD card v[12]\\.x",
            "sdmmc_power_on failed with error 0x[0-9a-f]{8}",
            "sdmmc_init_card failed with error 0x[0-9a-f]{8}",
            "sd_mmc_get_card_status failed",
            "SD Card unlock failed",
            "SDTIMEOUT",
            "SDCRCFAIL",
            "SDRXOVERR",
            "SDMMC_ReadFIFO failed with timeout",
            "sdmmc_config_wide_bus_operation failed",
            "sdmmc_wait_for_transfer_state failed",
            "Address out of range",
            "SDMMC_Cmd(Read|Write)Single/MultiBlock failed with error 0x[0-9a-f]{8}",
            "DMA operation timeout for [0-9]+ blocks at 0x[0-9a-f]{8}",
            "DMA operation error 0x[0-9a-f]{8} for [0-9]+ blocks at 0x[0-9a-f]{8}",
            "sdmmc_wait_for_transfer_state failed after DMA for [0-9]+ blocks at 0x[0-9a-f]{8}",
        };
        std::vector<std::regex> r;
        for (const char* p : patterns)
            r.emplace_back(p);
        return r;
    }();
    return lines;
}

// The lines that end a failed transfer, with the blocks and the first block they name.
const std::regex kTransferFailure(
    "Address out of range|SDMMC_Cmd(Read|Write)Single/MultiBlock failed with error 0x[0-9a-f]{8}|"
    "DMA operation (timeout|error 0x[0-9a-f]{8}) for ([0-9]+) blocks at 0x([0-9a-f]{8})");

// Every line of the tags the test follows, in order.
std::vector<LogLine> all_lines(const std::string& log) {
    static const std::regex line("\\[([A-Z])\\]\\[([^\\]]+)\\] \x1b\\[0m([^\r]*)\r\n");
    std::vector<LogLine> lines;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        std::string tag = (*it)[2];
        if (tag == "KovaHalSDMMC" || tag == kStepTag)
            lines.push_back({(*it)[1].str()[0], tag, (*it)[3]});
    }
    return lines;
}

enum class Op { BringUp, Write, Read, DiskWrite, DiskRead, Dead };

struct Step {
    Op op;
    uint32_t block = 0;
    uint32_t count = 0;
    bool ok = false;
    bool alive_after = false;
    uint64_t elapsed_ms = 0;
    uint64_t commands = 0;      // the card's commands during the step
    std::vector<uint8_t> data;  // written, or read
    std::vector<LogLine> lines; // the driver's, filled after the run
};

const char* op_name(Op op) {
    static const char* names[] = {
        "bring-up", "write", "read", "disk write", "disk read", "dead card"};
    return names[(int)op];
}

// The transfers of a run: (op, first block, blocks), each region written before it is read.
struct Transfer {
    Op op;
    uint32_t block;
    uint32_t count;
};
const Transfer kTransfers[] = {
    {Op::Write, 16, 1},
    {Op::Write, 24, 8},
    {Op::DiskWrite, 40, 3}, // from a buffer that is not word aligned: one block at a time
    {Op::Read, 24, 8},
    {Op::DiskRead, 40, 3},
    {Op::Read, 16, 1},
    {Op::Read, 0, 16}, // blocks nothing wrote: what the card held from the start
};

std::vector<uint8_t> pattern(uint32_t seed, uint32_t block, uint32_t count) {
    std::vector<uint8_t> data(count * kBlock);
    uint32_t x = seed * 2654435761u + block;
    for (uint8_t& b : data)
        b = (uint8_t)((x = x * 1103515245u + 12345u) >> 16);
    return data;
}

struct Run {
    uint32_t seed;
    SdCardKind kind;
    sim::RunResult result;
    std::vector<Step> steps;
    std::vector<sim::SdMischiefEvent> mischief;
    std::string log;
    std::shared_ptr<sim::SdCard> card;
};

Run run_seed(uint32_t seed, uint32_t kinds) {
    static const SdCardKind card_kinds[] = {
        SdCardKind::SdV1,
        SdCardKind::SdV2Standard,
        SdCardKind::SdV2High,
        SdCardKind::MmcLow,
        SdCardKind::MmcHigh,
    };
    Run run{seed, card_kinds[seed % 5], sim::RunResult::Idle, {}, {}, {}, {}};
    auto card = std::make_shared<sim::SdCard>(card_options(run.kind, 8ull << 20));
    run.card = card;
    std::vector<uint8_t> old = pattern(~seed, 0, 64);
    for (uint32_t b = 0; b < 64; b++)
        card->store().write(b, old.data() + b * kBlock);
    card->misbehave({seed, 10 + (seed / 5) % 5 * 15, kinds});
    CardBoard board(card);
    std::vector<Step>& steps = run.steps;

    auto step = [&](Op op, uint32_t block, uint32_t count, auto body) {
        KOVA_LOG_I(kStepTag, "%u", (unsigned)steps.size());
        Step s{op, block, count};
        uint64_t start = kova_get_tick();
        uint64_t commands = board.card().counters().commands;
        body(s);
        s.elapsed_ms = kova_get_tick() - start;
        s.commands = board.card().counters().commands - commands;
        s.alive_after = kova_hal_sd_alive();
        steps.push_back(std::move(s));
    };
    auto bring_up = [&] {
        step(Op::BringUp, 0, 0, [](Step& s) { s.ok = kova_hal_sdmmc_init_card(); });
        return steps.back().ok;
    };

    run.result = board.run(
        [&] {
            uint32_t bring_ups = 1;
            bool up = bring_up();
            for (const Transfer& t : kTransfers) {
                while (!up && bring_ups < kBringUps) {
                    bring_ups++;
                    up = bring_up();
                }
                if (!up)
                    break;
                step(t.op, t.block, t.count, [&](Step& s) {
                    bool write = t.op == Op::Write || t.op == Op::DiskWrite;
                    bool disk = t.op == Op::DiskWrite || t.op == Op::DiskRead;
                    std::vector<uint32_t> words(t.count * kBlock / 4 + 1);
                    // One byte in: the disk is given buffers at any address.
                    uint8_t* buffer = reinterpret_cast<uint8_t*>(words.data()) + (disk ? 1 : 0);
                    if (write) {
                        s.data = pattern(seed, t.block, t.count);
                        std::memcpy(buffer, s.data.data(), s.data.size());
                    }
                    if (disk)
                        s.ok = (write ? sd_fatfs_driver.disk_write(0, buffer, t.block, t.count)
                                      : sd_fatfs_driver.disk_read(0, buffer, t.block, t.count)) ==
                               RES_OK;
                    else
                        s.ok = write ? kova_hal_sdmmc_write_blocks(buffer, t.block, t.count, 10000)
                                     : kova_hal_sdmmc_read_blocks(buffer, t.block, t.count, 10000);
                    if (!write)
                        s.data.assign(buffer, buffer + t.count * kBlock);
                });
                up = steps.back().alive_after;
            }
            if (steps.back().op == Op::BringUp && !steps.back().ok) {
                // A card that never came up is left alone, and the disk says so.
                step(Op::Dead, 0, 1, [&](Step& s) {
                    std::vector<uint32_t> words(kBlock / 4);
                    BYTE* buffer = reinterpret_cast<BYTE*>(words.data());
                    LBA_t sectors = 0;
                    s.ok =
                        sd_fatfs_driver.disk_status(0) == STA_NOINIT &&
                        sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &sectors) == RES_NOTRDY &&
                        sd_fatfs_driver.disk_read(0, buffer, 0, 1) == RES_ERROR;
                });
            }
        },
        KovaLogLevelInfo,
        kBringUpMs * (kBringUps + 1) + kChunkMs * 32);
    run.mischief = board.card().mischief();
    run.log = board.board().log();

    // The driver's lines of each step: those after the step's marker.
    std::vector<LogLine> lines = all_lines(run.log);
    int current = -1;
    for (const LogLine& line : lines) {
        if (line.tag == kStepTag)
            current = std::stoi(line.message);
        else if (current >= 0 && current < (int)steps.size())
            steps[current].lines.push_back(line);
    }
    return run;
}

std::string describe(const Run& run) {
    std::ostringstream os;
    os << "seed " << run.seed << ", card kind " << (int)run.kind << "\nmischief:";
    for (const sim::SdMischiefEvent& e : run.mischief)
        os << "\n  " << sim::sd_describe(e);
    os << "\nsteps:";
    for (const Step& s : run.steps) {
        os << "\n  " << op_name(s.op) << " " << s.block << "+" << s.count << ": "
           << (s.ok ? "ok" : "failed") << (s.alive_after ? ", alive" : ", not alive") << ", "
           << s.elapsed_ms << " ms";
        for (const LogLine& l : s.lines)
            os << "\n    " << l.level << " " << l.message;
    }
    return os.str();
}

uint32_t blocks_of_line(const std::smatch& m) {
    return m[3].matched ? (uint32_t)std::stoul(m[3]) : 0;
}

void check(const Run& run) {
    SCOPED_TRACE(describe(run));
    ASSERT_NE(run.result, sim::RunResult::Halted) << "the firmware stopped:\n" << run.log;
    ASSERT_EQ(run.result, sim::RunResult::Condition) << "the run did not end";
    for (const Step& s : run.steps) {
        SCOPED_TRACE(std::string(op_name(s.op)) + " at " + std::to_string(s.block));
        for (const LogLine& l : s.lines) {
            bool known = false;
            for (const std::regex& r : driver_lines())
                known = known || std::regex_match(l.message, r);
            EXPECT_TRUE(known) << "unknown driver line: " << l.message;
        }
        switch (s.op) {
        case Op::BringUp:
            EXPECT_LE(s.elapsed_ms, kBringUpMs);
            EXPECT_EQ(s.alive_after, s.ok);
            if (!s.ok) {
                ASSERT_FALSE(s.lines.empty());
                EXPECT_EQ(s.lines.back(), E("SD card init failed"));
            }
            break;
        case Op::Dead:
            EXPECT_TRUE(s.ok) << "the disk of a card that is not up";
            EXPECT_EQ(s.commands, 0u) << "a card that is not up was given commands";
            EXPECT_EQ(s.lines, std::vector<LogLine>{E("Address out of range")});
            break;
        default: {
            bool aligned = s.op == Op::Write || s.op == Op::Read;
            // The disk tries a transfer that failed once more, after a bring-up of the card.
            uint32_t tries = aligned ? 1 : 2;
            EXPECT_LE(s.elapsed_ms, aligned ? kChunkMs : 2 * kChunkMs * s.count + kBringUpMs);
            std::vector<const LogLine*> failures;
            for (const LogLine& l : s.lines)
                if (std::regex_match(l.message, kTransferFailure))
                    failures.push_back(&l);
            for (const LogLine* failure : failures) {
                // Each failure line names the transfer that failed.
                std::smatch m;
                std::regex_match(failure->message, m, kTransferFailure);
                if (m[3].matched) {
                    uint32_t first = (uint32_t)std::stoul(m[4], nullptr, 16);
                    EXPECT_EQ(blocks_of_line(m), aligned ? s.count : 1u);
                    EXPECT_GE(first, s.block);
                    EXPECT_LT(first, s.block + s.count);
                }
            }
            if (s.ok) {
                EXPECT_LT(failures.size(), tries);
                EXPECT_TRUE(s.alive_after);
                break;
            }
            // A failure line per try, the last one the step's last line; or the disk's bring-up
            // for its second try failed.
            ASSERT_GE(failures.size(), 1u);
            ASSERT_LE(failures.size(), tries);
            bool bring_up_failed =
                !aligned && failures.size() == 1 && s.lines.back() == E("SD card init failed");
            if (!bring_up_failed) {
                EXPECT_EQ(failures.back(), &s.lines.back());
            }
            if (failures.back()->message != "Address out of range") {
                EXPECT_FALSE(s.alive_after);
            }
            break;
        }
        }
    }

    // A write reported done is on the card; a read reported done holds what the card holds.
    for (const Step& s : run.steps) {
        if (!s.ok || (s.op != Op::Write && s.op != Op::DiskWrite && s.op != Op::Read &&
                      s.op != Op::DiskRead))
            continue;
        std::vector<uint8_t> held(s.count * kBlock);
        for (uint32_t b = 0; b < s.count; b++)
            run.card->store().read(s.block + b, held.data() + b * kBlock);
        EXPECT_TRUE(held == s.data) << op_name(s.op) << " of " << s.count << " blocks at "
                                    << s.block << " reported done, but the card holds other data";
    }
}

uint32_t env_or(const char* name, uint32_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? (uint32_t)std::strtoul(value, nullptr, 10) : fallback;
}

struct Row {
    const char* name;
    uint32_t first_seed;
    uint32_t seeds;
    uint32_t kinds;
};

class SdmmcMisbehavingCard : public testing::TestWithParam<Row> {};

TEST_P(SdmmcMisbehavingCard, NeitherCrashesNorHangsNorReportsFalseSuccess) {
    const Row& row = GetParam();
    for (uint32_t seed = row.first_seed; seed < row.first_seed + row.seeds; seed++) {
        check(run_seed(seed, row.kinds));
        if (HasFatalFailure() || HasNonfatalFailure())
            return; // the first failing seed says enough
    }
}

// Seeds per row: VORNISH_SDMMC_FUZZ_SEEDS (quick rows), VORNISH_SDMMC_FUZZ_SLOW_SEEDS (slow row,
// none unless set).
std::vector<Row> rows() {
    uint32_t quick = env_or("VORNISH_SDMMC_FUZZ_SEEDS", 40);
    uint32_t slow = env_or("VORNISH_SDMMC_FUZZ_SLOW_SEEDS", 0);
    std::vector<Row> r;
    static const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    for (uint32_t i = 0; i < 8; i++)
        r.push_back({names[i], 1 + i * quick, quick, sim::kSdMischiefQuick});
    if (slow > 0)
        r.push_back({"Slow", 100000, slow, sim::kSdMischiefAll});
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Seeds,
    SdmmcMisbehavingCard,
    testing::ValuesIn(rows()),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Cards whose OCR and CSD disagree about how they are addressed are refused at bring-up: taken
// at their OCR's word, their blocks would be written at other addresses than asked for.
struct Disagreement {
    const char* name;
    SdCardKind kind;
    std::function<void(sim::BitRegister&)> change;
    std::string line;
};

class SdmmcAddressingDisagreement : public testing::TestWithParam<Disagreement> {};

TEST_P(SdmmcAddressingDisagreement, FailsTheBringUp) {
    const Disagreement& d = GetParam();
    auto card = std::make_shared<sim::SdCard>(card_options(d.kind));
    sim::BitRegister csd = sim::sd_build_csd(d.kind, 64ull << 20);
    d.change(csd);
    csd.seal();
    card->set_csd(csd);
    CardBoard board(card);
    bool up = true;
    ASSERT_EQ(board.run([&] { up = kova_hal_sdmmc_init_card(); }), sim::RunResult::Condition);
    EXPECT_FALSE(up);
    std::vector<LogLine> lines = board.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), E(d.line)), lines.end());
    EXPECT_EQ(lines.back(), E("SD card init failed"));
    EXPECT_EQ(board.card().counters().blocks_written, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    SdmmcAddressingDisagreement,
    testing::Values(
        Disagreement{
            "HighCapacitySdWithVersion1Csd",
            SdCardKind::SdV2High,
            [](sim::BitRegister& r) { r.put(127, 126, 0); },
            "sdmmc_init_card failed with error 0x10000000"},
        Disagreement{
            "StandardSdWithVersion2Csd",
            SdCardKind::SdV2Standard,
            [](sim::BitRegister& r) { r.put(127, 126, 1); },
            "sdmmc_init_card failed with error 0x10000000"},
        Disagreement{
            "SectorModeEmmcWithASmallCSize",
            SdCardKind::MmcHigh,
            [](sim::BitRegister& r) { r.put(73, 62, 0x3FF); },
            "sdmmc_mmc_init_card failed with error 0x10000000"}),
    [](const testing::TestParamInfo<Disagreement>& info) { return std::string(info.param.name); });

} // namespace
