// The cost of plain computation on the simulated board against the Cortex-M33 build of the same
// code on QEMU's MPS2 AN505 with instruction-counted time: for each piece (CRC-32 over 1 MiB,
// heatshrink decoding, the update's check and walk of a DfuSe file, a tar walk, a GUI frame) the
// board's virtual cycles must lie within 30 % of the emulated instruction count times the core's
// cycles per instruction.
//
// The Cortex-M33 is an in-order three-stage pipeline: most data-processing instructions take one
// cycle, a load two unless it follows another, a taken branch one plus a pipeline refill of one
// to three. The updater runs from SRAM, so instruction fetches share the system bus with the
// data and no cache hides a refill. Compiled integer code is about a quarter loads and stores and
// a sixth branches, half of them taken: about 1.3 cycles per instruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>

#include "an505/an505_calibration.h"
#include "calibration/cpu_workloads.h"
#include "emulator.h"
#include "firmware_harness.h"
#include "sim_calibration_board.h"
#include "support/dfu_writer.h"
#include "work_count.h"

namespace {

constexpr double kCyclesPerInstruction = 1.3;
constexpr double kTolerance = 0.30;

// "<piece> <count>" lines, and the pieces' results ("<piece> value <hex>"), of a log.
struct Figures {
    std::map<std::string, std::string> numbers;
    std::map<std::string, std::string> values;
};

Figures calibration_figures(const std::string& log) {
    static const std::regex line(
        "\\[Calibration\\] \x1b\\[0m([a-z0-9]+) (value [0-9a-f]+|[0-9]+)( [0-9]+)?\r");
    Figures figures;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        std::string piece = (*it)[1].str(), rest = (*it)[2].str();
        if (rest.rfind("value ", 0) == 0)
            figures.values[piece] = rest.substr(6);
        else
            figures.numbers[piece] = rest + (*it)[3].str();
    }
    return figures;
}

// The update's kind of firmware file, about 300 KB: two targets of several elements with gaps
// between them, some ending inside a page.
dfu_test::DfuseFile firmware_file() {
    using dfu_test::kFlashBase, dfu_test::kPage, dfu_test::pattern;
    dfu_test::Image image;
    image.targets.push_back(dfu_test::Target{{
        {kFlashBase, pattern(10 * kPage + 1234, 1)},
        {kFlashBase + 12 * kPage, pattern(16 * kPage, 2)},
        {kFlashBase + 40 * kPage, pattern(5000, 3)},
    }});
    image.targets.push_back(dfu_test::Target{{
        {kFlashBase + 64 * kPage, pattern(7 * kPage + 77, 4)},
        {kFlashBase + 128 * kPage, pattern(3 * kPage, 5)},
    }});
    return dfu_test::make_dfuse(image);
}

TEST(CpuCalibration, ComputationCostsWhatTheCortexM33Takes) {
    if (!CROSS_COMPILER_FOUND)
        GTEST_SKIP() << "arm-none-eabi-gcc is not installed (scripts/deps.sh test installs it): "
                        "the cost of computation is not calibrated here";
    if (!emulator_available())
        GTEST_SKIP() << "qemu-system-arm is not installed (scripts/deps.sh test installs it): "
                        "the cost of computation is not calibrated here";
    dfu_test::DfuseFile dfuse = firmware_file();
    ASSERT_FALSE(dfuse.bytes.empty());
    ASSERT_LE(dfuse.bytes.size(), AN505_CALIBRATION_DFUSE_SPACE);
    std::string emulated = run_emulated(
        "calibrate",
        "[Calibration] \x1b[0mdone\r\n",
        {{dfuse.path, AN505_CALIBRATION_DFUSE_ADDRESS}});
    sim_calibration_board_set_dfuse(dfuse.bytes);
    test::Board board;
    ASSERT_EQ(board.run([] { cpu_workloads_run(); }), sim::RunResult::Condition) << board.log();
    Figures qemu = calibration_figures(emulated), sim = calibration_figures(board.log());

    // The same work ran on both cores.
    ASSERT_EQ(sim.values.size(), 5u) << board.log();
    EXPECT_EQ(qemu.values, sim.values) << emulated;

    // The emulated clock's ticks per instruction, measured on a loop of known length.
    ASSERT_EQ(qemu.numbers.count("reference"), 1u) << emulated;
    unsigned long long reference_instructions = 0, reference_ticks = 0;
    ASSERT_EQ(
        std::sscanf(
            qemu.numbers["reference"].c_str(),
            "%llu %llu",
            &reference_instructions,
            &reference_ticks),
        2);
    ASSERT_GT(reference_ticks, 0u);
    const double instructions_per_tick = double(reference_instructions) / reference_ticks;

    for (const char* piece : {"crc32", "heatshrink", "dfuse", "tar", "gui"}) {
        ASSERT_EQ(qemu.numbers.count(piece), 1u) << piece << "\n" << emulated;
        ASSERT_EQ(sim.numbers.count(piece), 1u) << piece << "\n" << board.log();
        const double instructions = std::stod(qemu.numbers[piece]) * instructions_per_tick;
        const double cycles = std::stod(sim.numbers[piece]);
        const double expected = instructions * kCyclesPerInstruction;
        std::printf(
            "calibration: %-10s %10.0f M33 instructions, %10.0f board cycles, %.3f of %.2f "
            "cycles an instruction (%.3f instructions a unit of work)\n",
            piece,
            instructions,
            cycles,
            cycles / expected,
            kCyclesPerInstruction,
            instructions / (cycles * 256.0 / sim::kWorkCyclesPerUnitX256));
        EXPECT_GE(cycles, expected * (1 - kTolerance)) << piece;
        EXPECT_LE(cycles, expected * (1 + kTolerance)) << piece;
    }
}

} // namespace
