// The internal flash driver on the simulated board, judged by the flash model: geometry, what
// ends up in the flash, how it was programmed, how long it took, and how every controller error
// and hung wait stops the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <hal/cortex/kova_hal_cortex.h>
#include <hal/flash/kova_hal_flash.h>

#include <kova/core/critical.h>

#include "../../../sim/models/flash_model.h"
#include "firmware_harness.h"
#include "flash.h"

namespace {

constexpr uint64_t kCyclesPerUs = sim::kCpuHz / 1'000'000;
constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

class FlashDriver : public ::testing::Test {
  protected:
    void make(sim::FlashModelOptions options) {
        flash = std::make_unique<sim::FlashModel>(board.machine(), std::move(options));
    }
    // Runs `body` on the board's "Test" thread with the cycle counter started, as at boot.
    sim::RunResult run(std::function<void()> body) {
        if (!flash)
            make({});
        return board.run([body] {
            kova_hal_cortex_init_early();
            body();
        });
    }
    uint64_t now() { return board.machine().cycles(); }
    bool crashed_with(const std::string& message) {
        return board.machine().halted() &&
               board.log().find("[CRASH][Test] " + message + "\r\n") != std::string::npos;
    }
    std::vector<uint8_t> flash_bytes(uint32_t address, size_t size) const {
        const uint8_t* p = flash->contents() + (address - kBase);
        return std::vector<uint8_t>(p, p + size);
    }

    test::Board board;
    std::unique_ptr<sim::FlashModel> flash;
};

// ---- geometry ----------------------------------------------------------------------------------

struct GeometryCase {
    uint16_t size_register;
    uint32_t free_end;
    uint32_t pages_per_bank;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << "size " << c.size_register;
}

class FlashGeometry : public FlashDriver, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(FlashGeometry, FollowsTheSizeRegister) {
    const GeometryCase c = GetParam();
    make({.size_register = c.size_register});
    struct {
        uint32_t page_size, base, free_end;
        int16_t first, second, below, last, at_end;
    } seen{};
    ASSERT_EQ(
        run([&] {
            seen.page_size = kova_hal_flash_get_page_size();
            seen.base = kova_hal_flash_get_base();
            seen.free_end = kova_hal_flash_get_free_end_address();
            seen.first = kova_hal_flash_get_page_number(0x08001FFF);
            seen.second = kova_hal_flash_get_page_number(0x08002000);
            seen.below = kova_hal_flash_get_page_number(0x07FFFFFF);
            seen.last = kova_hal_flash_get_page_number(seen.free_end - 1);
            seen.at_end = kova_hal_flash_get_page_number(seen.free_end);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(seen.page_size, kPage);
    EXPECT_EQ(seen.base, kBase);
    EXPECT_EQ(seen.free_end, c.free_end);
    EXPECT_EQ(seen.first, 0);
    EXPECT_EQ(seen.second, 1);
    EXPECT_EQ(seen.below, -1);
    EXPECT_EQ(seen.last, int16_t(2 * c.pages_per_bank - 1));
    EXPECT_EQ(seen.at_end, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    FlashGeometry,
    ::testing::Values(
        GeometryCase{4096, 0x08400000, 256},
        GeometryCase{0xFFFF, 0x08400000, 256},
        GeometryCase{0, 0x08400000, 256},
        GeometryCase{2048, 0x08200000, 128}),
    [](const auto& info) { return "Size" + std::to_string(info.param.size_register); });

struct BankCase {
    uint16_t size_register;
    uint8_t page;
    uint32_t bank;
    uint32_t page_in_bank;
};

void PrintTo(const BankCase& c, std::ostream* os) {
    *os << "size " << c.size_register << " page " << int(c.page);
}

class FlashBanks : public FlashDriver, public ::testing::WithParamInterface<BankCase> {};

// Page 200 is in bank 1 when a bank has 256 pages, and page 72 of bank 2 when it has 128.
TEST_P(FlashBanks, EraseThePageInTheBankItBelongsTo) {
    const BankCase c = GetParam();
    make({.size_register = c.size_register});
    ASSERT_EQ(run([&] { kova_hal_flash_erase(c.page); }), sim::RunResult::Condition);
    ASSERT_EQ(flash->operations().size(), 1u);
    const sim::FlashOperation& op = flash->operations()[0];
    EXPECT_EQ(op.kind, sim::FlashOperation::PageErase);
    EXPECT_EQ(op.bank, c.bank);
    EXPECT_EQ(op.page, c.page_in_bank);
}

INSTANTIATE_TEST_SUITE_P(
    Pages,
    FlashBanks,
    ::testing::Values(
        BankCase{4096, 200, 1, 200},
        BankCase{4096, 255, 1, 255},
        BankCase{0xFFFF, 200, 1, 200},
        BankCase{0, 200, 1, 200},
        BankCase{2048, 200, 2, 72},
        BankCase{2048, 127, 1, 127},
        BankCase{2048, 128, 2, 0},
        BankCase{1024, 63, 1, 63},
        BankCase{1024, 64, 2, 0}),
    [](const auto& info) {
        return "Size" + std::to_string(info.param.size_register) + "Page" +
               std::to_string(info.param.page);
    });

TEST_F(FlashDriver, RefusesAPageBeyondTheFlash) {
    make({.size_register = 1024});
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(run([] { kova_hal_flash_erase(128); }), sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with("kova_check failed"));
    EXPECT_TRUE(flash->operations().empty());
}

TEST_F(FlashDriver, ReadsTheFlashThroughItsMemoryView) {
    std::vector<uint8_t> data = pattern(300, 3);
    std::vector<uint8_t> read_back;
    ASSERT_EQ(
        run([&] {
            kova_hal_flash_program_page(1, data.data(), data.size());
            const uint8_t* p = kova_hal_flash_get_memory(kBase + kPage, data.size());
            read_back.assign(p, p + data.size());
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(read_back, data);
}

TEST_F(FlashDriver, RefusesAMemoryViewBeyondTheFlash) {
    make({.size_register = 2048});
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(run([] { kova_hal_flash_get_memory(0x08200000 - 16, 17); }), sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with("kova_check failed"));
}

// ---- erase and program -------------------------------------------------------------------------

struct ProgramCase {
    size_t length;
    size_t bursts;
    size_t quad_words;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.length << " bytes";
}

class FlashProgram : public FlashDriver, public ::testing::WithParamInterface<ProgramCase> {};

// Whatever was in the page before, afterwards it holds the data, then 0xFF to the page end.
TEST_P(FlashProgram, LeavesTheDataThenErasedBytes) {
    const ProgramCase c = GetParam();
    std::vector<uint8_t> data = pattern(c.length, uint8_t(c.length));
    std::vector<uint8_t> old = pattern(kPage, 0x5A);
    ASSERT_EQ(
        run([&] {
            kova_hal_flash_program_page(3, old.data(), old.size());
            kova_hal_flash_program_page(3, data.data(), data.size());
        }),
        sim::RunResult::Condition);
    std::vector<uint8_t> page = flash_bytes(kBase + 3 * kPage, kPage);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), page.begin()));
    for (size_t i = c.length; i < kPage; i++)
        ASSERT_EQ(page[i], 0xFF) << "byte " << i;
    // The neighbours are untouched.
    EXPECT_EQ(flash_bytes(kBase + 2 * kPage, kPage), std::vector<uint8_t>(kPage, 0xFF));
    EXPECT_EQ(flash_bytes(kBase + 4 * kPage, kPage), std::vector<uint8_t>(kPage, 0xFF));
}

TEST_P(FlashProgram, ErasesThenBurstsThenQuadWords) {
    const ProgramCase c = GetParam();
    std::vector<uint8_t> data = pattern(c.length, 1);
    ASSERT_EQ(
        run([&] { kova_hal_flash_program_page(9, data.data(), data.size()); }),
        sim::RunResult::Condition);
    const auto& ops = flash->operations();
    ASSERT_EQ(ops.size(), 1 + c.bursts + c.quad_words);
    EXPECT_EQ(ops[0].kind, sim::FlashOperation::PageErase);
    uint32_t address = kBase + 9 * kPage;
    for (size_t i = 1; i < ops.size(); i++) {
        bool burst = i <= c.bursts;
        EXPECT_EQ(ops[i].kind, burst ? sim::FlashOperation::Burst : sim::FlashOperation::QuadWord)
            << i;
        EXPECT_EQ(ops[i].address, address) << i;
        address += burst ? 128 : 16;
    }
    EXPECT_EQ(flash->status() & FLASH_NSSR_ERRORS, 0u);
    EXPECT_TRUE(flash->locked());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths,
    FlashProgram,
    ::testing::Values(
        ProgramCase{8192, 64, 0},
        ProgramCase{100, 0, 7},
        ProgramCase{1, 0, 1},
        ProgramCase{16, 0, 1},
        ProgramCase{128, 1, 0},
        ProgramCase{129, 1, 1},
        ProgramCase{8191, 63, 8}),
    [](const auto& info) { return "Bytes" + std::to_string(info.param.length); });

// 100 bytes: the seventh quad-word holds the last 4 data bytes and 12 bytes of 0xFF.
TEST_F(FlashDriver, PadsTheLastQuadWordWithErasedBytes) {
    std::vector<uint8_t> data(100, 0x00);
    ASSERT_EQ(
        run([&] { kova_hal_flash_program_page(0, data.data(), data.size()); }),
        sim::RunResult::Condition);
    std::vector<uint8_t> last = flash_bytes(kBase + 96, 16);
    std::vector<uint8_t> expected(16, 0xFF);
    std::fill(expected.begin(), expected.begin() + 4, 0x00);
    EXPECT_EQ(last, expected);
}

TEST_F(FlashDriver, ProgramsTheSecondBankOfA2048KbPart) {
    make({.size_register = 2048});
    std::vector<uint8_t> data = pattern(kPage, 9);
    ASSERT_EQ(
        run([&] { kova_hal_flash_program_page(255, data.data(), data.size()); }),
        sim::RunResult::Condition);
    EXPECT_EQ(flash_bytes(0x081FE000, kPage), data);
    EXPECT_EQ(flash->operations()[0].bank, 2u);
    EXPECT_EQ(flash->operations()[0].page, 127u);
    EXPECT_EQ(flash->operations()[1].bank, 2u);
}

// An erase is one page erase; a full page is its erase and then 8192 / 128 = 64 bursts, one
// after the other; the driver adds only a few register accesses to the operations' own time.
TEST_F(FlashDriver, TakesTheFlashsTimeAndLittleMore) {
    std::vector<uint8_t> data = pattern(kPage, 4);
    uint64_t erase_cycles = 0, program_cycles = 0;
    ASSERT_EQ(
        run([&] {
            uint64_t t0 = now();
            kova_hal_flash_erase(5);
            uint64_t t1 = now();
            kova_hal_flash_program_page(6, data.data(), data.size());
            uint64_t t2 = now();
            erase_cycles = t1 - t0;
            program_cycles = t2 - t1;
        }),
        sim::RunResult::Condition);
    const auto& ops = flash->operations();
    ASSERT_EQ(ops.size(), 2u + 64u);
    EXPECT_EQ(ops[0].kind, sim::FlashOperation::PageErase);
    EXPECT_EQ(ops[0].page, 5u);
    EXPECT_EQ(ops[1].kind, sim::FlashOperation::PageErase);
    EXPECT_EQ(ops[1].page, 6u);
    uint64_t erase = ops[0].end_cycle - ops[0].start_cycle, page = 0;
    for (size_t i = 1; i < ops.size(); i++) {
        if (i >= 2) {
            EXPECT_EQ(ops[i].kind, sim::FlashOperation::Burst) << i;
            EXPECT_EQ(ops[i].address, 0x0800C000u + (i - 2) * 128) << i;
            EXPECT_GE(ops[i].start_cycle, ops[i - 1].end_cycle) << "operations overlap at " << i;
        }
        page += ops[i].end_cycle - ops[i].start_cycle;
    }
    EXPECT_GE(erase_cycles, erase);
    // The driver's register accesses and its own work around them.
    EXPECT_LT(erase_cycles, erase + 1000);
    EXPECT_GE(program_cycles, page);
    // About 100 register accesses of 4 cycles per burst, and the loop that feeds them.
    EXPECT_LT(program_cycles, page + 64 * 1000);
}

struct MisuseCase {
    const char* what;
    std::function<void()> body;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.what;
}

class FlashMisuse : public FlashDriver, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(FlashMisuse, StopsTheSystem) {
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(run(GetParam().body), sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with("kova_check failed"));
}

uint8_t g_page_bytes[kPage + 1];

INSTANTIATE_TEST_SUITE_P(
    Contracts,
    FlashMisuse,
    ::testing::Values(
        MisuseCase{"NoBytes", [] { kova_hal_flash_program_page(0, g_page_bytes, 0); }},
        MisuseCase{
            "MoreThanAPage", [] { kova_hal_flash_program_page(0, g_page_bytes, kPage + 1); }},
        MisuseCase{"NullData", [] { kova_hal_flash_program_page(0, nullptr, 16); }},
        MisuseCase{
            "UnlockTwice",
            [] {
                kova_hal_flash_unlock();
                kova_hal_flash_unlock();
            }},
        MisuseCase{
            "EraseWhileUnlocked",
            [] {
                kova_hal_flash_unlock();
                kova_hal_flash_erase(0);
            }},
        MisuseCase{"OptionUnlockWhileLocked", [] { kova_hal_flash_ob_unlock(); }},
        MisuseCase{
            "OptionUnlockTwice",
            [] {
                kova_hal_flash_unlock();
                kova_hal_flash_ob_unlock();
                kova_hal_flash_ob_unlock();
            }},
        MisuseCase{
            "WrongKeyLocksUntilReset",
            [] {
                FLASH->NSKEYR = 0x12345678u;
                kova_hal_flash_unlock();
            }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(FlashDriver, RejectsATailThatIsNotWithinOnePage) {
    std::vector<bool> results;
    std::vector<uint8_t> data = pattern(64, 2);
    ASSERT_EQ(
        run([&] {
            KOVA_CRITICAL_ENTER();
            kova_hal_flash_unlock();
            results.push_back(
                kova_hal_flash_program_quad_word_remainder(kBase + 16, 0, data.data(), 64));
            results.push_back(
                kova_hal_flash_program_quad_word_remainder(kBase, 8, data.data(), 64));
            results.push_back(
                kova_hal_flash_program_quad_word_remainder(kBase, 80, data.data(), 64));
            results.push_back(
                kova_hal_flash_program_quad_word_remainder(kBase, 0, data.data(), kPage + 16));
            results.push_back(kova_hal_flash_program_quad_word_remainder(kBase, 0, nullptr, 64));
            results.push_back(
                kova_hal_flash_program_quad_word_remainder(0x08400000, 0, data.data(), 64));
            results.push_back(
                kova_hal_flash_program_quad_word_remainder(kBase, 64, data.data(), 64));
            kova_hal_flash_lock();
            KOVA_CRITICAL_EXIT();
        }),
        sim::RunResult::Condition);
    // Only the last, an empty tail, is a valid request; none wrote anything.
    EXPECT_EQ(results, (std::vector<bool>{false, false, false, false, false, false, true}));
    EXPECT_TRUE(flash->operations().empty());
}

// ---- what the controller refuses, as the driver sees it ----------------------------------------

TEST_F(FlashDriver, StopsOnAQuadWordThatIsNotErased) {
    std::vector<uint8_t> first = pattern(32, 1), second = pattern(32, 2);
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        run([&] {
            kova_hal_flash_program_page(0, first.data(), first.size());
            KOVA_CRITICAL_ENTER();
            kova_hal_flash_unlock();
            kova_hal_flash_program_quad_word_remainder(kBase, 0, second.data(), second.size());
            KOVA_CRITICAL_EXIT();
        }),
        sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with("error: QW write"));
    EXPECT_NE(flash->status() & FLASH_NSSR_PROGERR, 0u);
    EXPECT_EQ(flash_bytes(kBase, 32), first);
}

// Zeros may be written over programmed data (that is how records are invalidated in place).
TEST_F(FlashDriver, OverwritesProgrammedDataWithZeros) {
    std::vector<uint8_t> first = pattern(32, 1), zeros(32, 0);
    ASSERT_EQ(
        run([&] {
            kova_hal_flash_program_page(0, first.data(), first.size());
            KOVA_CRITICAL_ENTER();
            kova_hal_flash_unlock();
            kova_hal_flash_program_quad_word_remainder(kBase, 0, zeros.data(), zeros.size());
            kova_hal_flash_lock();
            KOVA_CRITICAL_EXIT();
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(flash_bytes(kBase, 32), zeros);
}

TEST_F(FlashDriver, StopsOnAQuadWordWrittenWhileLocked) {
    std::vector<uint8_t> data = pattern(16, 1);
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        run([&] { kova_hal_flash_program_quad_word_remainder(kBase, 0, data.data(), 16); }),
        sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with("error: QW write"));
    EXPECT_NE(flash->status() & FLASH_NSSR_PGSERR, 0u);
    EXPECT_EQ(flash_bytes(kBase, 16), std::vector<uint8_t>(16, 0xFF));
}

TEST_F(FlashDriver, StopsOnAWriteProtectedPage) {
    sim::FlashOptionBytes protect;
    protect.wrp[0] = (12u << 16) | 10u; // bank 1, pages 10 to 12
    make({.option_bytes = protect});
    std::vector<uint8_t> data = pattern(64, 1);
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        run([&] { kova_hal_flash_program_page(11, data.data(), data.size()); }),
        sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with("kova_check failed"));
    EXPECT_NE(flash->status() & FLASH_NSSR_WRPERR, 0u);
}

// Every error flag the driver checks stops it, in whichever operation it turns up.
struct ErrorCase {
    const char* what;
    size_t length;      // programmed into page 0
    unsigned operation; // which operation fails: 1 the erase, 2 the first program
    uint32_t flag;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.what;
}

class FlashErrors : public FlashDriver, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(FlashErrors, StopTheSystem) {
    const ErrorCase c = GetParam();
    make({});
    flash->inject_error(c.flag, c.operation);
    std::vector<uint8_t> data = pattern(c.length, 1);
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        run([&] { kova_hal_flash_program_page(0, data.data(), data.size()); }),
        sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with(c.message));
    EXPECT_EQ(flash->operations().size(), c.operation);
}

INSTANTIATE_TEST_SUITE_P(
    Flags,
    FlashErrors,
    ::testing::Values(
        ErrorCase{"EraseOperation", 64, 1, FLASH_NSSR_OPERR, "kova_check failed"},
        ErrorCase{"EraseProtection", 64, 1, FLASH_NSSR_WRPERR, "kova_check failed"},
        ErrorCase{"EraseSequence", 64, 1, FLASH_NSSR_PGSERR, "kova_check failed"},
        ErrorCase{"BurstOperation", 256, 2, FLASH_NSSR_OPERR, "kova_check failed"},
        ErrorCase{"BurstProgramming", 256, 2, FLASH_NSSR_PROGERR, "kova_check failed"},
        ErrorCase{"BurstProtection", 256, 2, FLASH_NSSR_WRPERR, "kova_check failed"},
        ErrorCase{"BurstAlignment", 256, 2, FLASH_NSSR_PGAERR, "kova_check failed"},
        ErrorCase{"BurstSize", 256, 2, FLASH_NSSR_SIZERR, "kova_check failed"},
        ErrorCase{"BurstSequence", 256, 2, FLASH_NSSR_PGSERR, "kova_check failed"},
        ErrorCase{"QuadWordOperation", 64, 2, FLASH_NSSR_OPERR, "error: QW write"},
        ErrorCase{"QuadWordProgramming", 64, 2, FLASH_NSSR_PROGERR, "error: QW write"},
        ErrorCase{"QuadWordProtection", 64, 2, FLASH_NSSR_WRPERR, "error: QW write"},
        ErrorCase{"QuadWordAlignment", 64, 2, FLASH_NSSR_PGAERR, "error: QW write"},
        ErrorCase{"QuadWordSize", 64, 2, FLASH_NSSR_SIZERR, "error: QW write"},
        ErrorCase{"QuadWordSequence", 64, 2, FLASH_NSSR_PGSERR, "error: QW write"},
        ErrorCase{"QuadWordOptionWrite", 64, 2, FLASH_NSSR_OPTWERR, "error: QW write"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- a controller that hangs -------------------------------------------------------------------

struct HangCase {
    const char* what;
    size_t length;
    sim::FlashFault fault;
    unsigned nth;
    const char* message;
    uint32_t timeout_us;
};

void PrintTo(const HangCase& c, std::ostream* os) {
    *os << c.what;
}

class FlashHangs : public FlashDriver, public ::testing::WithParamInterface<HangCase> {};

// The wait gives up after its time-out, not before, and names itself.
TEST_P(FlashHangs, StopTheSystemWhenTheirTimeRunsOut) {
    const HangCase c = GetParam();
    make({});
    flash->inject(c.fault, c.nth);
    std::vector<uint8_t> data = pattern(c.length, 1);
    uint64_t start = 0;
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        run([&] {
            start = now();
            kova_hal_flash_program_page(0, data.data(), data.size());
        }),
        sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with(c.message)) << board.log();
    uint64_t elapsed = now() - start, timeout = c.timeout_us * kCyclesPerUs;
    EXPECT_GE(elapsed, timeout);
    // The erase that may come first, and the crash report on the log UART.
    EXPECT_LT(elapsed, timeout + 2 * 1500 * kCyclesPerUs);
}

INSTANTIATE_TEST_SUITE_P(
    Waits,
    FlashHangs,
    ::testing::Values(
        HangCase{
            "ErasePreOp",
            64,
            sim::FlashFault::BusyAtUnlock,
            1,
            "BSY timeout: Erase pre-op",
            1000000},
        HangCase{"Erase", 64, sim::FlashFault::OperationHangs, 1, "erase timeout", 3000000},
        HangCase{
            "BurstPreOp",
            256,
            sim::FlashFault::BusyAtUnlock,
            2,
            "BSY timeout: Burst pre-op",
            1000000},
        HangCase{
            "BurstBuffer",
            256,
            sim::FlashFault::BufferNeverDrains,
            1,
            "BSY/WDW timeout: Burst write",
            1000000},
        HangCase{
            "Burst",
            256,
            sim::FlashFault::OperationHangs,
            2,
            "BSY clear timeout: Burst write",
            1000000},
        HangCase{
            "QuadWordPreOp",
            64,
            sim::FlashFault::BusyAtUnlock,
            2,
            "BSY timeout: QW pre-write",
            1000000},
        HangCase{
            "QuadWordPendingData",
            64,
            sim::FlashFault::BufferStuckAtUnlock,
            2,
            "WDW timeout: QW pre-write",
            1000000},
        HangCase{
            "QuadWordBuffer",
            64,
            sim::FlashFault::BufferNeverDrains,
            1,
            "WDW timeout: QW write",
            1000000},
        HangCase{
            "QuadWord",
            64,
            sim::FlashFault::OperationHangs,
            2,
            "BSY clear timeout: QW write",
            1000000}),
    [](const auto& info) { return std::string(info.param.what); });

// Data left waiting in the buffer before a burst is a broken sequence, not a wait.
TEST_F(FlashDriver, StopsOnDataWaitingBeforeABurst) {
    make({});
    flash->inject(sim::FlashFault::BufferStuckAtUnlock, 2);
    std::vector<uint8_t> data = pattern(256, 1);
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        run([&] { kova_hal_flash_program_page(0, data.data(), data.size()); }),
        sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with("kova_check failed"));
}

} // namespace
