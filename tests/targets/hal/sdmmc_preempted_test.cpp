// Transfers whose thread loses the CPU part-way: a higher-priority thread that takes it at a tick
// for longer than the whole transfer lets the transfer's interrupt come (and, after a
// multiple-block transfer, its stop command go out) before the transfer's own thread runs on.
// Whatever point of the transfer the tick falls on, the transfer succeeds and moves the data;
// so do runs of transfers back to back, the next command going out as soon as the last one ends.
#include <gtest/gtest.h>

#include <kova/core/thread.h>

#include <vector>

#include "../../sim/support/sdmmc_board.h"

using namespace sdmmc_test;
using sim::SdCardKind;

namespace {

constexpr uint32_t kBlock = 512;
// The hog wakes at the first tick after it slept and keeps the CPU for 1.3 ms, longer than any
// transfer below takes; a transfer that starts `start` µs after the hog's turn meets the hog's
// next wake-up 700 - start µs in, at every point of the transfer as start goes from 0 to 700 in
// steps of 1.
constexpr uint32_t kHogUs = 1300;
constexpr uint32_t kSweepUs = 700;

struct Hog {
    volatile bool stop = false;
};

int32_t hog_body(void* context) {
    Hog* hog = static_cast<Hog*>(context);
    while (!hog->stop) {
        kova_delay_tick(1);
        kova_delay_us(kHogUs);
    }
    return 0;
}

struct PreemptedCase {
    const char* name;
    bool write;
    std::vector<uint32_t> runs; // blocks of each transfer, one after the other
};

void PrintTo(const PreemptedCase& c, std::ostream* os) {
    *os << c.name;
}

class SdmmcPreempted : public testing::TestWithParam<PreemptedCase> {};

TEST_P(SdmmcPreempted, TransferSucceedsWhereverTheTickFalls) {
    const PreemptedCase& c = GetParam();
    CardBoard board(card_options(SdCardKind::SdV2High));
    std::vector<uint32_t> failed_at;
    uint32_t wrong_data = 0;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            Hog hog;
            KovaThread* thread = kova_thread_alloc_ex("Hog", 1024, hog_body, &hog);
            kova_thread_set_priority(thread, KovaThreadPriorityHigh);
            kova_thread_start(thread);
            uint32_t blocks = 0;
            for (uint32_t run : c.runs)
                blocks += run;
            std::vector<uint32_t> out(blocks * kBlock / 4), in(out.size());
            for (uint32_t start = 0; start < kSweepUs; start++) {
                for (size_t i = 0; i < out.size(); i++)
                    out[i] = start * 0x10001u + (uint32_t)i;
                uint32_t first = 100 + (start % 16) * blocks;
                if (!c.write)
                    for (uint32_t b = 0; b < blocks; b++)
                        board.card().store().write(
                            first + b, reinterpret_cast<uint8_t*>(&out[b * kBlock / 4]));
                // Just after a tick, with the hog's turn over; then the start's distance on.
                kova_delay_tick(1);
                kova_delay_us(start);
                bool ok = true;
                for (uint32_t run = 0, at = 0; ok && run < c.runs.size(); at += c.runs[run++]) {
                    uint32_t* data = (c.write ? out.data() : in.data()) + at * kBlock / 4;
                    ok = c.write ? kova_hal_sdmmc_write_blocks(data, first + at, c.runs[run], 10000)
                                 : kova_hal_sdmmc_read_blocks(data, first + at, c.runs[run], 10000);
                }
                if (!ok) {
                    failed_at.push_back(start);
                    kova_hal_sdmmc_init_card();
                    continue;
                }
                if (c.write)
                    for (uint32_t b = 0; b < blocks; b++)
                        board.card().store().read(
                            first + b, reinterpret_cast<uint8_t*>(&in[b * kBlock / 4]));
                if (in != out)
                    wrong_data++;
            }
            hog.stop = true;
            kova_thread_join(thread);
            kova_thread_free(thread);
        }),
        sim::RunResult::Condition)
        << board.board().log();
    EXPECT_EQ(failed_at, std::vector<uint32_t>{}) << "starts (µs after the hog's turn) that failed";
    EXPECT_EQ(wrong_data, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers,
    SdmmcPreempted,
    testing::Values(
        PreemptedCase{"WriteOneBlock", true, {1}},
        PreemptedCase{"WriteEightBlocks", true, {8}},
        PreemptedCase{"ReadOneBlock", false, {1}},
        PreemptedCase{"ReadEightBlocks", false, {8}},
        // A page read through a staging area: 8 blocks, then 7 at once.
        PreemptedCase{"ReadEightThenSevenBlocks", false, {8, 7}},
        PreemptedCase{"WriteEightThenSevenBlocks", true, {8, 7}},
        PreemptedCase{"ReadOneThenEightBlocks", false, {1, 8}}),
    [](const testing::TestParamInfo<PreemptedCase>& info) { return std::string(info.param.name); });

} // namespace
