// The flash model at register level, driven by code on a bare simulated CPU (no firmware): what
// it accepts and refuses as the controller does, how long it is busy, where erases and programs
// land in the address map, and what survives a reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../../sim/models/flash_model.h"
#include "cortex_port.h"
#include "flash.h"
#include "machine.h"

namespace {

constexpr uint64_t kCyclesPerUs = sim::kCpuHz / 1'000'000;
constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;

std::function<void()> g_body;
bool g_done = false;

void entry() {
    g_body();
    g_done = true;
    for (;;)
        cortex_wfi();
}

void unlock() {
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
}

void unlock_options() {
    unlock();
    FLASH->OPTKEYR = FLASH_OPTKEY1;
    FLASH->OPTKEYR = FLASH_OPTKEY2;
}

void wait_idle() {
    while (FLASH->NSSR & FLASH_NSSR_BSY) {
    }
}

void store(uint32_t address, uint32_t value, uint32_t width = 4) {
    kova_sim_bus_write(address, width, value);
}

// Programs one quad-word (or, with BWR, one burst) of repeated `word`, then waits.
void program(uint32_t address, uint32_t word, bool burst = false) {
    FLASH->NSCR = FLASH_NSCR_PG | (burst ? FLASH_NSCR_BWR : 0u);
    for (uint32_t i = 0; i < (burst ? 32u : 4u); i++)
        store(address + 4 * i, word);
    wait_idle();
    FLASH->NSCR = 0;
}

void erase(uint32_t bank, uint32_t page) {
    FLASH->NSCR =
        FLASH_NSCR_PER | (page << FLASH_NSCR_PNB_SHIFT) | (bank == 2 ? FLASH_NSCR_BKER : 0u);
    FLASH->NSCR |= FLASH_NSCR_STRT;
    wait_idle();
    FLASH->NSCR = 0;
}

class FlashModelTest : public ::testing::Test {
  protected:
    void make(sim::FlashModelOptions options = {}) {
        flash = std::make_unique<sim::FlashModel>(machine, std::move(options));
    }
    void run(std::function<void()> body) {
        if (!flash)
            make();
        g_body = std::move(body);
        g_done = false;
        machine.boot(entry);
        ASSERT_EQ(machine.run_until([] { return g_done; }, 60000), sim::RunResult::Condition);
    }
    uint32_t word_at(uint32_t address) const {
        uint32_t v;
        std::memcpy(&v, flash->contents() + (address - kBase), 4);
        return v;
    }
    bool erased(uint32_t address, uint32_t size) const {
        const uint8_t* p = flash->contents() + (address - kBase);
        return std::all_of(p, p + size, [](uint8_t b) { return b == 0xFF; });
    }

    sim::Machine machine;
    std::unique_ptr<sim::FlashModel> flash;
};

TEST_F(FlashModelTest, StartsLockedIdleAndErased) {
    uint32_t cr = 0, sr = 0xFFFFFFFF;
    run([&] {
        cr = FLASH->NSCR;
        sr = FLASH->NSSR;
    });
    EXPECT_EQ(cr, FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK);
    EXPECT_EQ(sr, 0u);
    EXPECT_TRUE(erased(kBase, flash->size_bytes()));
    EXPECT_EQ(flash->size_bytes(), 4096u * 1024u);
}

class FlashModelSize : public FlashModelTest,
                       public ::testing::WithParamInterface<std::pair<uint16_t, uint32_t>> {};

TEST_P(FlashModelSize, ReportsTheFactorySizeAndHasThatMuchFlash) {
    auto [value, bytes] = GetParam();
    make({.size_register = value});
    uint32_t read = 0;
    run([&] { read = FLASH_SIZE_DATA->FLASHSIZE; });
    EXPECT_EQ(read, value);
    EXPECT_EQ(flash->size_bytes(), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    FlashModelSize,
    ::testing::Values(
        std::pair<uint16_t, uint32_t>{4096, 4096u * 1024},
        std::pair<uint16_t, uint32_t>{2048, 2048u * 1024},
        std::pair<uint16_t, uint32_t>{0xFFFF, 4096u * 1024},
        std::pair<uint16_t, uint32_t>{0, 4096u * 1024}));

TEST_F(FlashModelTest, RefusesASizeItCannotSplitIntoBanks) {
    EXPECT_THROW(make({.size_register = 2047}), std::invalid_argument);
    EXPECT_THROW(make({.size_register = 8192}), std::invalid_argument);
}

TEST_F(FlashModelTest, UnlocksOnlyWithBothKeysInOrder) {
    uint32_t after_keys = 0, after_lock = 0, options = 0;
    run([&] {
        unlock();
        after_keys = FLASH->NSCR;
        FLASH->OPTKEYR = FLASH_OPTKEY1;
        FLASH->OPTKEYR = FLASH_OPTKEY2;
        options = FLASH->NSCR;
        FLASH->NSCR |= FLASH_NSCR_LOCK;
        after_lock = FLASH->NSCR;
    });
    EXPECT_EQ(after_keys & (FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK), FLASH_NSCR_OPTLOCK);
    EXPECT_EQ(options & (FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK), 0u);
    EXPECT_NE(after_lock & FLASH_NSCR_LOCK, 0u);
}

struct LockCase {
    const char* what;
    std::function<void()> body;
    uint32_t locks; // what NSCR shows of LOCK and OPTLOCK afterwards
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.what;
}

class FlashModelLocks : public FlashModelTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(FlashModelLocks, StayShut) {
    uint32_t cr = 0;
    run([&] {
        GetParam().body();
        cr = FLASH->NSCR;
    });
    EXPECT_EQ(cr & (FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK | FLASH_NSCR_PG), GetParam().locks);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences,
    FlashModelLocks,
    ::testing::Values(
        LockCase{
            "KeysSwapped",
            [] {
                FLASH->NSKEYR = FLASH_KEY2;
                FLASH->NSKEYR = FLASH_KEY1;
            },
            FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK},
        LockCase{
            "WrongKeyThenRightSequence",
            [] {
                FLASH->NSKEYR = 0;
                unlock();
            },
            FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK},
        LockCase{
            "ControlWrittenWhileLocked",
            [] { FLASH->NSCR = FLASH_NSCR_PG; },
            FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK},
        LockCase{
            "OptionKeysWhileLocked",
            [] {
                FLASH->OPTKEYR = FLASH_OPTKEY1;
                FLASH->OPTKEYR = FLASH_OPTKEY2;
                unlock();
            },
            FLASH_NSCR_OPTLOCK},
        LockCase{
            "WrongOptionKey",
            [] {
                unlock();
                FLASH->OPTKEYR = FLASH_OPTKEY2;
                FLASH->OPTKEYR = FLASH_OPTKEY1;
                FLASH->OPTKEYR = FLASH_OPTKEY2;
            },
            FLASH_NSCR_OPTLOCK}),
    [](const auto& info) { return std::string(info.param.what); });

// WDW from the first word until the buffer is full; then BSY for the programming time.
TEST_F(FlashModelTest, ProgramsAQuadWordInItsTime) {
    std::vector<uint32_t> states;
    uint64_t full = 0, idle = 0;
    run([&] {
        unlock();
        FLASH->NSCR = FLASH_NSCR_PG;
        states.push_back(FLASH->NSSR);
        for (uint32_t i = 0; i < 4; i++) {
            store(kBase + 0x100 + 4 * i, 0x11111111u * (i + 1));
            states.push_back(FLASH->NSSR);
        }
        full = machine.cycles();
        wait_idle();
        idle = machine.cycles();
    });
    uint32_t bsy = FLASH_NSSR_BSY, wdw = FLASH_NSSR_WDW;
    EXPECT_EQ(states, (std::vector<uint32_t>{0, wdw, wdw, wdw, bsy}));
    const sim::FlashOperation& op = flash->operations().at(0);
    EXPECT_EQ(op.kind, sim::FlashOperation::QuadWord);
    EXPECT_EQ(op.address, kBase + 0x100);
    EXPECT_EQ(op.end_cycle - op.start_cycle, 118 * kCyclesPerUs);
    EXPECT_GE(idle - full, 118 * kCyclesPerUs - 8);
    EXPECT_EQ(word_at(kBase + 0x100), 0x11111111u);
    EXPECT_EQ(word_at(kBase + 0x10C), 0x44444444u);
    EXPECT_TRUE(erased(kBase + 0x110, 16));
}

TEST_F(FlashModelTest, ProgramsABurstInItsTime) {
    run([&] {
        unlock();
        program(kBase + 0x80, 0xA5A5A5A5u, true);
    });
    const sim::FlashOperation& op = flash->operations().at(0);
    EXPECT_EQ(op.kind, sim::FlashOperation::Burst);
    EXPECT_EQ(op.end_cycle - op.start_cycle, 338 * kCyclesPerUs);
    for (uint32_t a = kBase + 0x80; a < kBase + 0x100; a += 4)
        ASSERT_EQ(word_at(a), 0xA5A5A5A5u);
    EXPECT_TRUE(erased(kBase, 0x80));
    EXPECT_TRUE(erased(kBase + 0x100, 0x80));
}

TEST_F(FlashModelTest, ErasesAPageInItsTime) {
    run([&] {
        unlock();
        program(kBase + 2 * kPage, 0);
        program(kBase + 3 * kPage - 16, 0);
        program(kBase + 3 * kPage, 0);
        erase(1, 2);
    });
    const sim::FlashOperation& op = flash->operations().back();
    EXPECT_EQ(op.kind, sim::FlashOperation::PageErase);
    EXPECT_EQ(op.end_cycle - op.start_cycle, 1500 * kCyclesPerUs);
    EXPECT_TRUE(erased(kBase + 2 * kPage, kPage));
    EXPECT_EQ(word_at(kBase + 3 * kPage), 0u);
}

TEST_F(FlashModelTest, ShowsEndOfOperationOnlyWhenAskedTo) {
    uint32_t without = 0, with = 0, cleared = 0;
    run([&] {
        unlock();
        program(kBase, 0x01234567u);
        without = FLASH->NSSR;
        FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_EOPIE;
        for (uint32_t i = 0; i < 4; i++)
            store(kBase + 16 + 4 * i, 1);
        wait_idle();
        with = FLASH->NSSR;
        FLASH->NSSR = FLASH_NSSR_EOP;
        cleared = FLASH->NSSR;
    });
    EXPECT_EQ(without, 0u);
    EXPECT_EQ(with, FLASH_NSSR_EOP);
    EXPECT_EQ(cleared, 0u);
}

struct RefusalCase {
    const char* what;
    std::function<void()> body; // runs with the flash unlocked; quad-word 0 holds zeros
    uint32_t flag;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.what;
}

class FlashModelRefusals : public FlashModelTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FlashModelRefusals, SetTheirFlagAndChangeNothing) {
    sim::FlashModelOptions options;
    options.option_bytes.wrp[0] = (20u << 16) | 20u; // bank 1 page 20
    make(options);
    uint32_t sr = 0;
    std::vector<uint8_t> before;
    run([&] {
        unlock();
        program(kBase, 0);
        before.assign(flash->contents(), flash->contents() + flash->size_bytes());
        GetParam().body();
        wait_idle();
        sr = FLASH->NSSR;
    });
    EXPECT_EQ(sr & FLASH_NSSR_ERRORS, GetParam().flag);
    EXPECT_EQ(sr & FLASH_NSSR_WDW, 0u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), flash->contents()));
}

INSTANTIATE_TEST_SUITE_P(
    Flags,
    FlashModelRefusals,
    ::testing::Values(
        RefusalCase{"ProgramNotErased", [] { program(kBase, 0x12345678u); }, FLASH_NSSR_PROGERR},
        RefusalCase{
            "QuadWordMisaligned",
            [] {
                FLASH->NSCR = FLASH_NSCR_PG;
                store(kBase + 0x108, 0);
            },
            FLASH_NSSR_PGAERR},
        RefusalCase{
            "BurstMisaligned",
            [] {
                FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_BWR;
                store(kBase + 0x110, 0);
            },
            FLASH_NSSR_PGAERR},
        RefusalCase{
            "WordOutOfSequence",
            [] {
                FLASH->NSCR = FLASH_NSCR_PG;
                store(kBase + 0x100, 0);
                store(kBase + 0x108, 0);
            },
            FLASH_NSSR_PGAERR},
        RefusalCase{
            "ByteStore",
            [] {
                FLASH->NSCR = FLASH_NSCR_PG;
                store(kBase + 0x100, 0, 1);
            },
            FLASH_NSSR_SIZERR},
        RefusalCase{
            "HalfWordStore",
            [] {
                FLASH->NSCR = FLASH_NSCR_PG;
                store(kBase + 0x100, 0, 2);
            },
            FLASH_NSSR_SIZERR},
        RefusalCase{"StoreWithoutProgramming", [] { store(kBase + 0x100, 0); }, FLASH_NSSR_PGSERR},
        RefusalCase{
            "StoreWhileLocked",
            [] {
                FLASH->NSCR = FLASH_NSCR_PG;
                FLASH->NSCR |= FLASH_NSCR_LOCK;
                store(kBase + 0x100, 0);
            },
            FLASH_NSSR_PGSERR},
        RefusalCase{
            "StoreWhileErasing",
            [] {
                FLASH->NSCR = FLASH_NSCR_PER | (7u << FLASH_NSCR_PNB_SHIFT);
                FLASH->NSCR |= FLASH_NSCR_STRT;
                store(kBase + 7 * kPage, 0); // page 7 is erased: the erase changes nothing
            },
            FLASH_NSSR_PGSERR},
        RefusalCase{
            "ControlChangedWhileBusy",
            [] {
                // Zeros over the zeros of quad-word 0: programmed, but nothing changes.
                FLASH->NSCR = FLASH_NSCR_PG;
                for (uint32_t i = 0; i < 4; i++)
                    store(kBase + 4 * i, 0);
                FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_BWR;
            },
            FLASH_NSSR_PGSERR},
        RefusalCase{
            "EraseAndProgramTogether",
            [] {
                FLASH->NSCR = FLASH_NSCR_PER | FLASH_NSCR_PG | (1u << FLASH_NSCR_PNB_SHIFT);
                FLASH->NSCR |= FLASH_NSCR_STRT;
            },
            FLASH_NSSR_PGSERR},
        RefusalCase{
            "EraseWithDataWaiting",
            [] {
                FLASH->NSCR = FLASH_NSCR_PG;
                store(kBase + 0x100, 0);
                FLASH->NSCR = FLASH_NSCR_PER | (1u << FLASH_NSCR_PNB_SHIFT);
                FLASH->NSCR |= FLASH_NSCR_STRT;
            },
            FLASH_NSSR_PGSERR},
        RefusalCase{
            "MassErase",
            [] {
                FLASH->NSCR = FLASH_NSCR_MER1;
                FLASH->NSCR |= FLASH_NSCR_STRT;
            },
            FLASH_NSSR_PGSERR},
        RefusalCase{"EraseProtectedPage", [] { erase(1, 20); }, FLASH_NSSR_WRPERR},
        RefusalCase{
            "ProgramProtectedPage", [] { program(kBase + 20 * kPage, 0); }, FLASH_NSSR_WRPERR},
        RefusalCase{
            "OptionReadoutProtection",
            [] {
                FLASH->OPTKEYR = FLASH_OPTKEY1;
                FLASH->OPTKEYR = FLASH_OPTKEY2;
                FLASH->OPTR = (FLASH->OPTR & ~FLASH_OPTR_RDP_MASK) | 0xBBu;
                FLASH->NSCR |= FLASH_NSCR_OPTSTRT;
            },
            FLASH_NSSR_OPTWERR}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(FlashModelTest, RefusesAPageBeyondTheBank) {
    make({.size_register = 2048});
    uint32_t sr = 0;
    run([&] {
        unlock();
        FLASH->NSCR = FLASH_NSCR_PER | FLASH_NSCR_BKER | (128u << FLASH_NSCR_PNB_SHIFT);
        FLASH->NSCR |= FLASH_NSCR_STRT;
        sr = FLASH->NSSR;
    });
    EXPECT_EQ(sr, FLASH_NSSR_OPERR);
    EXPECT_TRUE(flash->operations().empty());
}

// Quad-words already programmed may still be overwritten with zeros.
TEST_F(FlashModelTest, AcceptsZerosOverProgrammedData) {
    uint32_t sr = 0;
    run([&] {
        unlock();
        program(kBase, 0x5A5A5A5Au);
        program(kBase, 0);
        sr = FLASH->NSSR;
    });
    EXPECT_EQ(sr, 0u);
    EXPECT_EQ(word_at(kBase), 0u);
}

struct BankCase {
    uint16_t size;
    bool swapped;
    uint32_t bank;
    uint32_t address; // where page 1 of that bank is
};

void PrintTo(const BankCase& c, std::ostream* os) {
    *os << "size " << c.size << (c.swapped ? " swapped" : "") << " bank " << c.bank;
}

class FlashModelBanks : public FlashModelTest, public ::testing::WithParamInterface<BankCase> {};

TEST_P(FlashModelBanks, PlaceEachBankInTheAddressMap) {
    const BankCase c = GetParam();
    sim::FlashModelOptions options{.size_register = c.size};
    if (c.swapped)
        options.option_bytes.optr |= FLASH_OPTR_SWAP_BANK;
    make(options);
    run([&] {
        unlock();
        for (uint32_t a = kBase; a < kBase + flash->size_bytes(); a += kPage)
            program(a, 0);
        erase(c.bank, 1);
        program(c.address + 16, 0x77777777u);
    });
    for (uint32_t a = kBase; a < kBase + flash->size_bytes(); a += kPage)
        ASSERT_EQ(erased(a, 16), a == c.address) << std::hex << a;
    const sim::FlashOperation& op = flash->operations().back();
    EXPECT_EQ(op.bank, c.bank);
    EXPECT_EQ(op.page, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts,
    FlashModelBanks,
    ::testing::Values(
        BankCase{4096, false, 1, 0x08002000},
        BankCase{4096, false, 2, 0x08202000},
        BankCase{4096, true, 1, 0x08202000},
        BankCase{4096, true, 2, 0x08002000},
        BankCase{2048, false, 2, 0x08102000},
        BankCase{2048, true, 1, 0x08102000}));

TEST_F(FlashModelTest, WritesOptionBytesAndLoadsThemWithAReset) {
    sim::FlashModelOptions options;
    options.option_bytes.optr |= FLASH_OPTR_PA15_PUPEN;
    make(options);
    uint32_t programmed_optr = options.option_bytes.optr & ~FLASH_OPTR_PA15_PUPEN;
    g_body = [] {
        unlock_options();
        FLASH->OPTR &= ~FLASH_OPTR_PA15_PUPEN;
        FLASH->WRP2BR = (9u << 16) | 4u;
        FLASH->NSCR |= FLASH_NSCR_OPTSTRT;
        wait_idle();
        FLASH->NSCR |= FLASH_NSCR_OBL_LAUNCH;
        g_done = true; // not reached: the load resets the device
    };
    g_done = false;
    machine.boot(entry);
    EXPECT_EQ(machine.run_until([] { return g_done; }, 1000), sim::RunResult::Halted);
    EXPECT_TRUE(machine.reset_requested());
    EXPECT_FALSE(g_done);
    EXPECT_EQ(flash->programmed_option_bytes().optr, programmed_optr);
    EXPECT_EQ(flash->programmed_option_bytes().wrp[3], (9u << 16) | 4u);
    EXPECT_EQ(flash->loaded_option_bytes().optr, programmed_optr);
    EXPECT_EQ(
        flash->operations().at(0).end_cycle - flash->operations().at(0).start_cycle,
        1500 * kCyclesPerUs);
}

TEST_F(FlashModelTest, KeepsOptionBytesWithoutAnOptionStart) {
    sim::FlashModelOptions options;
    make(options);
    uint32_t read_back = 0;
    run([&] {
        FLASH->OPTR = 0; // locked: ignored
        unlock_options();
        FLASH->OPTR = options.option_bytes.optr | FLASH_OPTR_SWAP_BANK;
        read_back = FLASH->OPTR;
    });
    EXPECT_EQ(read_back, options.option_bytes.optr | FLASH_OPTR_SWAP_BANK);
    EXPECT_EQ(flash->programmed_option_bytes().optr, options.option_bytes.optr);
}

// ---- contents across models
// ----------------------------------------------------------------------

std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + name;
}

TEST_F(FlashModelTest, SavesBankOneThenBankTwo) {
    sim::FlashModelOptions options;
    options.option_bytes.optr |= FLASH_OPTR_SWAP_BANK;
    make(options);
    run([&] {
        unlock();
        program(kBase, 0x22222222u);            // bank 2, swapped to the front
        program(kBase + 0x200000, 0x11111111u); // bank 1
    });
    std::string path = temp_path("flash_save.bin");
    ASSERT_TRUE(flash->save(path));
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(image.size(), 4096u * 1024u);
    uint32_t first, second;
    std::memcpy(&first, &image[0], 4);
    std::memcpy(&second, &image[0x200000], 4);
    EXPECT_EQ(first, 0x11111111u);
    EXPECT_EQ(second, 0x22222222u);
    std::remove(path.c_str());
}

TEST_F(FlashModelTest, LoadsAShortFileAndLeavesTheRestErased) {
    std::string path = temp_path("flash_short.bin");
    {
        std::ofstream out(path, std::ios::binary);
        out.write("\x01\x02\x03", 3);
    }
    make({.file = path});
    EXPECT_EQ(flash->contents()[0], 1);
    EXPECT_EQ(flash->contents()[2], 3);
    EXPECT_TRUE(erased(kBase + 3, flash->size_bytes() - 3));
    EXPECT_FALSE(flash->load(temp_path("no_such_flash.bin")));
    flash.reset();
    std::remove(path.c_str());
}

TEST_F(FlashModelTest, WritesItsFileWhenItEnds) {
    std::string path = temp_path("flash_kept.bin");
    std::remove(path.c_str());
    make({.file = path});
    run([&] {
        unlock();
        program(kBase + 0x40, 0xC0FFEE00u);
    });
    flash.reset();
    {
        sim::FlashModel again(machine, {.file = path});
        uint32_t v;
        std::memcpy(&v, again.contents() + 0x40, 4);
        EXPECT_EQ(v, 0xC0FFEE00u);
    } // it writes the file again as it ends
    std::remove(path.c_str());
}

// A reset keeps the flash; a new SWAP_BANK moves the banks in the address map; a fresh chip is
// erased.
TEST(FlashModelReset, KeepsTheContentsAndFollowsTheBankSwap) {
    {
        sim::Machine machine;
        sim::FlashModel flash(machine);
        g_body = [] {
            unlock();
            program(kBase, 0x10101010u);
        };
        g_done = false;
        machine.boot(entry);
        ASSERT_EQ(machine.run_until([] { return g_done; }, 1000), sim::RunResult::Condition);
    }
    {
        sim::Machine machine;
        sim::FlashModelOptions options{.keep_contents = true};
        options.option_bytes.optr |= FLASH_OPTR_SWAP_BANK;
        sim::FlashModel flash(machine, options);
        uint32_t moved, front;
        std::memcpy(&moved, flash.contents() + 0x200000, 4);
        std::memcpy(&front, flash.contents(), 4);
        EXPECT_EQ(moved, 0x10101010u);
        EXPECT_EQ(front, 0xFFFFFFFFu);
    }
    sim::Machine machine;
    sim::FlashModel flash(machine);
    EXPECT_EQ(flash.contents()[0x200000], 0xFF);
}

// ---- faults
// --------------------------------------------------------------------------------------

struct FaultCase {
    const char* what;
    sim::FlashFault fault;
    unsigned nth;
    uint32_t status; // BSY and WDW after the steps below
    size_t operations;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.what;
}

class FlashModelFaults : public FlashModelTest, public ::testing::WithParamInterface<FaultCase> {};

// Unlock, program one quad-word, lock; unlock again and write the first word of another.
TEST_P(FlashModelFaults, HangAsInjected) {
    const FaultCase c = GetParam();
    make();
    flash->inject(c.fault, c.nth);
    uint32_t status = 0;
    run([&] {
        unlock();
        FLASH->NSCR = FLASH_NSCR_PG;
        for (uint32_t i = 0; i < 4; i++)
            store(kBase + 4 * i, 0);
        for (int i = 0; i < 100000 && (FLASH->NSSR & FLASH_NSSR_BSY); i++) {
        }
        FLASH->NSCR |= FLASH_NSCR_LOCK;
        unlock();
        store(kBase + 16, 0);
        for (int i = 0; i < 1000; i++)
            status = FLASH->NSSR & (FLASH_NSSR_BSY | FLASH_NSSR_WDW);
    });
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(flash->operations().size(), c.operations);
    if (c.fault == sim::FlashFault::OperationHangs) {
        EXPECT_EQ(flash->operations().back().end_cycle, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    FlashModelFaults,
    ::testing::Values(
        // Busy from the start: nothing can be programmed (the stores are refused).
        FaultCase{"BusyNow", sim::FlashFault::BusyNow, 1, FLASH_NSSR_BSY, 0},
        FaultCase{"BusyAtSecondUnlock", sim::FlashFault::BusyAtUnlock, 2, FLASH_NSSR_BSY, 1},
        FaultCase{"FirstOperationHangs", sim::FlashFault::OperationHangs, 1, FLASH_NSSR_BSY, 1},
        FaultCase{
            "BufferStuckAtFirstUnlock", sim::FlashFault::BufferStuckAtUnlock, 1, FLASH_NSSR_WDW, 0},
        FaultCase{
            "FirstBufferNeverDrains", sim::FlashFault::BufferNeverDrains, 1, FLASH_NSSR_WDW, 0},
        // Without a fault the second quad-word waits for its other three words.
        FaultCase{
            "SecondBufferNeverDrains", sim::FlashFault::BufferNeverDrains, 2, FLASH_NSSR_WDW, 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(FlashModelTest, EndsAnOperationWithInjectedErrors) {
    make();
    flash->inject_error(FLASH_NSSR_PGAERR | FLASH_NSSR_EOP, 1);
    uint32_t sr = 0;
    run([&] {
        unlock();
        program(kBase, 0);
        sr = FLASH->NSSR;
    });
    EXPECT_EQ(sr, FLASH_NSSR_PGAERR);
    EXPECT_TRUE(erased(kBase, 16));
    EXPECT_EQ(
        flash->operations().at(0).end_cycle - flash->operations().at(0).start_cycle,
        118 * kCyclesPerUs);
}

} // namespace

namespace {

// A power cut a share of the way through an erase or a burst program (or after its end).
struct CutCase {
    bool erase;
    unsigned quarters; // of the operation's time; 4 or more: after it ended
    friend std::ostream& operator<<(std::ostream& out, const CutCase& c) {
        return out << (c.erase ? "erase" : "burst") << "_at_" << c.quarters << "_quarters";
    }
};

class FlashModelPowerCut : public FlashModelTest, public testing::WithParamInterface<CutCase> {};

TEST_P(FlashModelPowerCut, LeavesTheOperationAsFarAsItGot) {
    const CutCase c = GetParam();
    const uint32_t target = c.erase ? kBase + 4 * kPage : kBase + 0x100;
    run([&] {
        unlock();
        if (c.erase) {
            // A programmed page to erase.
            for (uint32_t a = target; a < target + kPage; a += 128)
                program(a, 0, true);
            FLASH->NSCR = FLASH_NSCR_PER | (4u << FLASH_NSCR_PNB_SHIFT);
            FLASH->NSCR |= FLASH_NSCR_STRT;
        } else {
            FLASH->NSCR = FLASH_NSCR_PG | FLASH_NSCR_BWR;
            for (uint32_t i = 0; i < 32; i++)
                store(target + 4 * i, 0x5A5A5A5Au);
        }
    });
    const sim::FlashOperation op = flash->operations().back();
    const uint64_t duration = (c.erase ? 1500 : 338) * kCyclesPerUs;
    const uint64_t at = op.start_cycle + duration * c.quarters / 4;
    bool due = false;
    machine.schedule(at > machine.cycles() ? at - machine.cycles() : 0, [&] { due = true; });
    machine.run_until([&] { return due; }, 10);
    flash->cut_power();

    const uint32_t size = c.erase ? kPage : 128;
    const uint32_t unit = c.erase ? 1 : 4;
    const uint32_t done = std::min(4u, c.quarters) * (size / unit) / 4 * unit;
    const uint8_t* p = flash->contents() + (target - kBase);
    for (uint32_t i = 0; i < size; i++) {
        uint8_t want = c.erase ? (i < done ? 0xFF : 0x00) : (i < done ? 0x5A : 0xFF);
        ASSERT_EQ(p[i], want) << "byte " << i << " of " << size;
    }
    EXPECT_FALSE(flash->status() & FLASH_NSSR_BSY);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts,
    FlashModelPowerCut,
    testing::Values(
        CutCase{true, 0},
        CutCase{true, 1},
        CutCase{true, 3},
        CutCase{true, 5},
        CutCase{false, 0},
        CutCase{false, 2},
        CutCase{false, 5}),
    [](const testing::TestParamInfo<CutCase>& info) {
        std::ostringstream name;
        name << info.param;
        return name.str();
    });

} // namespace
