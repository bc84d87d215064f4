// Golden runs: a handful of whole-board scenarios whose log, card image, internal flash and
// virtual time were recorded once, on a board known to be right, and must come out the same
// after any change to the simulated CPU, the bus or the models. Each scenario is small on
// purpose: it exercises one busy path (card traffic, flash programming, a long log, serial
// reception, a card that answers wrongly) rather than measuring it.
//
// VORNISH_GOLDEN_RECORD=FILE appends each scenario's measured row to FILE instead of checking,
// for recording a new fixture (golden_runs.txt) after a change that is meant to change a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <hal/cortex/kova_hal_cortex.h>
#include <hal/flash/kova_hal_flash.h>
#include <hal/kova_hal.h>
#include <hal/sdmmc/kova_hal_sdmmc.h>
#include <hal/serial/kova_hal_serial.h>
#include <hal/serial/kova_hal_serial_control.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <kova/kova.h>
#include <kova/vornish.h>
#include <hal/nvm/kova_hal_nvm.h>
#include <models/flash_model.h>
#include <models/sdcard/sd_card.h>
#include <models/sdmmc1.h>
#include <models/usart_board.h>
#include <toolbox/update_lib/dfu/dfu_file.h>

#include "card_board.h"
#include "card_commands.h"
#include "card_image.h"
#include "firmware_harness.h"
#include "flash_memory_port.h"

namespace fs = std::filesystem;

namespace {

// ---- digests ----------------------------------------------------------------------------------

// A 64-bit digest that reads eight bytes at a time, so a card image of hundreds of MiB costs
// little; collisions are no concern here, only a changed byte.
class Digest {
  public:
    void add(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        while (size >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            mix(w);
            p += 8;
            size -= 8;
        }
        uint64_t tail = 0;
        std::memcpy(&tail, p, size);
        mix(tail ^ (uint64_t)size << 56);
    }
    uint64_t value() const { return h_; }

  private:
    void mix(uint64_t w) {
        h_ ^= w;
        h_ *= 0x9E3779B97F4A7C15ull;
        h_ ^= h_ >> 29;
    }
    uint64_t h_ = 0xCBF29CE484222325ull;
};

uint64_t digest_of(const void* data, size_t size) {
    Digest d;
    d.add(data, size);
    return d.value();
}

uint64_t digest_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    Digest d;
    while (in) {
        in.read(chunk.data(), (std::streamsize)chunk.size());
        d.add(chunk.data(), (size_t)in.gcount());
    }
    return d.value();
}

uint64_t digest_of_flash() {
    return digest_of(kova_sim_flash, sizeof(kova_sim_flash));
}

// What a scenario leaves behind; 0 for a digest the scenario does not take.
struct Outcome {
    std::string text; // the log, kept for a failing check
    uint64_t cycles = 0;
    uint64_t log = 0;
    uint64_t card = 0;
    uint64_t flash = 0;
};

std::string hex(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof(text), "%016" PRIx64, v);
    return text;
}

// ---- inputs -----------------------------------------------------------------------------------

std::string pattern(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    uint32_t x = seed;
    for (char& c : data)
        c = (char)((x = x * 1103515245u + 12345u) >> 16);
    return data;
}

// A temporary host folder, removed with its contents.
struct TempDir {
    TempDir() {
        char name[] = "/tmp/golden_run_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
    void put(const std::string& relative, const std::string& content) const {
        fs::path p = fs::path(path) / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(content.data(), (std::streamsize)content.size());
        // The card tool keeps host modification times: every run must give the same ones.
        for (fs::path q = p; q != fs::path(path); q = q.parent_path())
            fs::last_write_time(q, kFixedTime);
    }
    // 2025-06-01 00:00:00 UTC.
    static inline const fs::file_time_type kFixedTime = fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds{std::chrono::seconds{1748736000}});
    std::string path;
};

constexpr uint64_t kCardBytes = 320ull << 20;

// A sparse card image in a temporary file, removed with it.
struct TempImage {
    explicit TempImage(uint64_t bytes) {
        char name[] = "/tmp/golden_card_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, (off_t)bytes), 0);
        close(fd);
        path = name;
    }
    ~TempImage() { fs::remove(path); }
    // Puts the image, as an SDHC card, in the board's slot (before it runs).
    std::shared_ptr<sim::Sdmmc> insert(test::Board& board) const {
        sim::SdCardOptions options;
        options.kind = sim::SdCardKind::SdV2High;
        options.store = sim::open_image_file(path);
        return sim::attach_sdmmc(board.machine(), std::make_shared<sim::SdCard>(options));
    }
    std::string path;
};

// In a board body: the storage service as the service table starts it, after the parts of the
// bring-up the card needs.
Storage* start_storage() {
    kova_hal_cortex_init_early();
    kova_hal_sdmmc_init(true);
    KovaThread* thread = kova_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    kova_thread_set_appid(thread, "storage");
    kova_thread_start(thread);
    return static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
}

// Partitions a fresh image with the firmware's own formatter and puts `tree` into /ext, as
// `vornish-card create` and `vornish-card put` do. Adds both runs to the outcome.
void card_with_tree(
    const TempImage& image, const std::string& tree, Outcome& out, std::string& log) {
    uint64_t cycles = 0;
    vornish_card::BoardRun made;
    {
        // A fresh image holds no partitions yet: the tool's create opens it so.
        host_tool::CardImage blank(image.path, host_tool::CardImageAccess::ReadWrite, false);
        made = vornish_card::run_on_card(blank, [&](Storage* storage) {
            int status = vornish_card::card_make_partitions(storage);
            cycles = sim::Machine::current()->cycles();
            return status;
        });
    }
    ASSERT_TRUE(made.finished && made.status == 0) << made.log;
    out.cycles += cycles;
    log += made.log;
    auto put = vornish_card::run_on_card(image.path, [&](Storage* storage) {
        int status = 0;
        for (const auto& entry : fs::directory_iterator(tree))
            status |= vornish_card::card_put(storage, entry.path().string(), "/ext");
        cycles = sim::Machine::current()->cycles();
        return status;
    });
    ASSERT_TRUE(put.finished && put.status == 0) << put.log;
    out.cycles += cycles;
    log += put.log;
}

// ---- scenarios --------------------------------------------------------------------------------

// A tree of nested folders with one large file, files of many sizes and empty ones.
Outcome card_put_tree() {
    TempDir tree;
    tree.put("update/firmware.bin", pattern(300000, 1));
    for (int i = 0; i < 24; i++)
        tree.put("update/res/icons/i" + std::to_string(i) + ".png", pattern(97u * i * i, i + 2));
    tree.put("update/res/empty.txt", "");
    tree.put("notes/a/b/c/deep.txt", pattern(5000, 99));
    TempImage image(kCardBytes);
    Outcome out;
    std::string log;
    card_with_tree(image, tree.path, out, log);
    out.log = digest_of(log.data(), log.size());
    out.text = log;
    out.card = digest_of_file(image.path);
    return out;
}

// The firmware's start-up as main() does it, without the version banner: its text is a build
// setting (commit, branch, date), and its length would move every later log line in time.
int32_t boot_init_task(void*) {
    kova_hal_init();
    kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
    KOVA_LOG_I("Vornish", "Boot mode %d", (int)kova_hal_nvm_get_boot_mode());
    vornish_init_services();
    KOVA_LOG_I("Vornish", "Startup complete");
    kova_background();
    return 0;
}

void boot_main() {
    kova_init();
    kova_hal_init_early();
    KovaThread* thread = kova_thread_alloc_ex("Init", 4096, boot_init_task, nullptr);
    kova_thread_set_priority(thread, KovaThreadPriorityInit);
    kova_thread_start(thread);
    kova_run();
}

// Start-up with a card in the slot: the board, the services, the first seconds.
Outcome boot_with_card() {
    TempDir tree;
    tree.put("data/config.json", "{\"brightness\": 40}");
    TempImage image(kCardBytes);
    Outcome out;
    std::string log;
    card_with_tree(image, tree.path, out, log);
    test::Board board;
    sim::FlashModel flash(board.machine());
    auto slot = image.insert(board);
    board.machine().boot(boot_main);
    board.machine().run_for(3000);
    out.cycles += board.machine().cycles();
    log += board.log();
    out.log = digest_of(log.data(), log.size());
    out.text = log;
    out.card = digest_of_file(image.path);
    out.flash = digest_of_flash();
    return out;
}

bool program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    kova_hal_flash_program_page(page, data, length);
    return true;
}

bool compare_page(uint8_t page, const uint8_t* data, uint16_t length) {
    uint32_t address = kova_hal_flash_get_base() + page * kova_hal_flash_get_page_size();
    return std::memcmp(kova_hal_flash_get_memory(address, length), data, length) == 0;
}

// A DfuSe image of two elements read from the card, written to flash page by page, then
// compared.
Outcome dfu_write_and_verify() {
    TempDir work;
    work.put("a.bin", pattern(3 * 8192 + 100, 7));
    work.put("b.bin", pattern(8192, 8));
    work.put(
        "layout.json",
        "{\"targets\": [{\"name\": \"Internal Flash\", \"elements\": ["
        "{\"address\": 134250496, \"data\": \"" +
            work.path +
            "/a.bin\"},"
            "{\"address\": 134414336, \"data\": \"" +
            work.path + "/b.bin\"}]}]}");
    std::string command = "python3 " VORNISH_SOURCE_DIR
                          "/tests/lib/toolbox/update_lib/dfu/make_dfuse.py " +
                          work.path + "/layout.json " + work.path + "/fw.dfu";
    EXPECT_EQ(std::system(command.c_str()), 0);
    TempDir tree;
    fs::copy_file(work.path + "/fw.dfu", tree.path + "/fw.dfu");
    TempImage image(kCardBytes);
    Outcome out;
    std::string log;
    card_with_tree(image, tree.path, out, log);

    test::Board board;
    sim::FlashModel flash(board.machine());
    auto slot = image.insert(board);
    static bool ok;
    ok = false;
    EXPECT_EQ(
        board.run(
            [] {
                Storage* storage = start_storage();
                File* file = storage_file_alloc(storage);
                storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING);
                const DfuUpdateTask program = {program_page, nullptr, nullptr, nullptr};
                const DfuUpdateTask compare = {compare_page, nullptr, nullptr, nullptr};
                uint8_t targets = 0;
                ok = dfu_file_validate_crc(file, nullptr, nullptr) &&
                     (targets = dfu_file_validate_headers(file, &zel_dfu_params)) == 1 &&
                     dfu_file_process_targets(&program, file, targets) &&
                     dfu_file_process_targets(&compare, file, targets);
                storage_file_free(file);
            },
            600000),
        sim::RunResult::Condition);
    EXPECT_TRUE(ok) << board.log();
    out.cycles += board.machine().cycles();
    log += board.log();
    out.log = digest_of(log.data(), log.size());
    out.text = log;
    out.flash = digest_of_flash();
    return out;
}

// Many log lines back to back through the log port's FIFO and its status polling.
Outcome log_burst() {
    test::Board board;
    board.run([] {
        kova_hal_init_early();
        kova_hal_init();
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
        kova_log_set_level(KovaLogLevelInfo);
        for (int i = 0; i < 250; i++)
            KOVA_LOG_I(
                "Burst",
                "line %d of the burst, with some words to fill it: %08x",
                i,
                (unsigned)(i * 2654435761u));
    });
    board.run_more(2000); // the port sends what is still queued
    Outcome out;
    out.cycles = board.machine().cycles();
    out.log = digest_of(board.log().data(), board.log().size());
    out.text = board.log();
    return out;
}

// The port finds a peer's speed from its first character, then receives a block by interrupt
// and answers with it, at the found speed.
KovaHalSerialHandle g_usart2;
sim::SerialPeer* g_peer = nullptr;
std::string g_received;

void on_rx(KovaHalSerialHandle*, KovaHalSerialRxEvent event, void*) {
    if (event & KovaHalSerialRxEventData)
        while (kova_hal_serial_rx_available(&g_usart2))
            g_received.push_back((char)kova_hal_serial_rx(&g_usart2));
}

Outcome serial_auto_baud_reception() {
    test::Board board;
    auto peer = std::make_shared<sim::SerialPeer>(board.machine(), sim::LineSettings{460800});
    sim::usart(board.machine(), sim::UsartPort::Usart2).connect(peer);
    g_peer = peer.get();
    g_received.clear();
    static const std::string block = pattern(2000, 5);
    static bool detected;
    detected = false;
    EXPECT_EQ(
        board.run([] {
            kova_hal_init_early();
            g_usart2 = KovaHalSerialHandle{KovaHalSerialIdUsart2, true};
            kova_hal_serial_init(&g_usart2, 115200);
            sim::Machine* m = sim::Machine::current();
            m->schedule(sim::kCyclesPerTick, [] { g_peer->send("U"); });
            detected = kova_hal_serial_set_auto_baud_rate(
                &g_usart2, KovaHalSerialAutoBaudRateMode0x55Frame, 100);
            // The character the speed was found from is not part of the block.
            kova_hal_serial_clear(&g_usart2, KovaHalSerialDirectionRx);
            kova_hal_serial_set_callback(&g_usart2, nullptr, on_rx, nullptr);
            kova_hal_serial_async_rx_start(&g_usart2, false);
            m->schedule(sim::kCyclesPerTick, [] { g_peer->send(block.data(), block.size()); });
            while (g_received.size() < block.size())
                kova_delay_ms(1);
            kova_hal_serial_tx(
                &g_usart2, (const uint8_t*)g_received.data(), g_received.size(), KovaWaitForever);
        }),
        sim::RunResult::Condition);
    board.run_more(100);
    EXPECT_TRUE(detected);
    EXPECT_EQ(g_received, block);
    EXPECT_EQ(peer->received_text(), block);
    Outcome out;
    out.cycles = board.machine().cycles();
    std::string all = board.log() + peer->received_text();
    out.log = digest_of(all.data(), all.size());
    out.text = all;
    return out;
}

// Cards that answer wrongly, of each kind: bring-up, writes and reads, with whatever the driver
// makes of it. The last seed's card stays busy for ever after a write, so the driver's busy wait
// runs to its time-out.
Outcome misbehaving_cards() {
    static const sim::SdCardKind kinds[] = {
        sim::SdCardKind::SdV1,
        sim::SdCardKind::SdV2Standard,
        sim::SdCardKind::SdV2High,
        sim::SdCardKind::MmcLow,
        sim::SdCardKind::MmcHigh};
    Outcome out;
    Digest logs, cards;
    for (uint32_t seed = 1; seed <= 11; seed++) {
        sim::SdCardOptions options;
        options.kind = kinds[seed % 5];
        options.capacity_bytes = 8ull << 20;
        auto card = std::make_shared<sim::SdCard>(options);
        uint32_t mischief =
            seed == 11 ? (uint32_t)sim::SdMischiefEndlessBusy : sim::kSdMischiefQuick;
        card->misbehave({seed, seed == 11 ? 500u : 60u, mischief});
        test::Board board;
        auto slot = sim::attach_sdmmc(board.machine(), card);
        board.run(
            [] {
                kova_log_set_level(KovaLogLevelDebug);
                kova_hal_cortex_init_early();
                kova_hal_sdmmc_init(true);
                static uint32_t words[8 * 128];
                for (int attempt = 0; attempt < 3; attempt++) {
                    if (!kova_hal_sdmmc_init_card())
                        continue;
                    for (uint32_t i = 0; i < 8 * 128; i++)
                        words[i] = i * 2654435761u + (uint32_t)attempt;
                    kova_hal_sdmmc_write_blocks((uint8_t*)words, 8, 8, 10000);
                    kova_hal_sdmmc_read_blocks((uint8_t*)words, 8, 8, 10000);
                    kova_hal_sdmmc_write_blocks((uint8_t*)words, 40, 1, 10000);
                }
            },
            1200000);
        out.cycles += board.machine().cycles();
        logs.add(board.log().data(), board.log().size());
        out.text += board.log();
        std::vector<uint8_t> block(512);
        for (uint64_t b = 0; b < 64; b++) {
            card->store().read(b, block.data());
            cards.add(block.data(), block.size());
        }
    }
    out.log = logs.value();
    out.card = cards.value();
    return out;
}

// ---- the table --------------------------------------------------------------------------------

struct Scenario {
    const char* name;
    Outcome (*run)();
};

const Scenario kScenarios[] = {
    {"card_put_tree", card_put_tree},
    {"boot_with_card", boot_with_card},
    {"dfu_write_and_verify", dfu_write_and_verify},
    {"log_burst", log_burst},
    {"serial_auto_baud_reception", serial_auto_baud_reception},
    {"misbehaving_cards", misbehaving_cards},
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

std::map<std::string, Outcome> recorded() {
    std::map<std::string, Outcome> rows;
    std::ifstream in(VORNISH_GOLDEN_FIXTURE);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream row(line);
        std::string name, log, card, flash;
        Outcome o;
        row >> name >> o.cycles >> log >> card >> flash;
        o.log = std::stoull(log, nullptr, 16);
        o.card = std::stoull(card, nullptr, 16);
        o.flash = std::stoull(flash, nullptr, 16);
        rows[name] = o;
    }
    return rows;
}

class GoldenRun : public testing::TestWithParam<Scenario> {};

TEST_P(GoldenRun, GivesTheRecordedLogCardFlashAndTime) {
    const Scenario& s = GetParam();
    Outcome got = s.run();
    if (const char* file = std::getenv("VORNISH_GOLDEN_RECORD")) {
        std::ofstream(file, std::ios::app) << s.name << " " << got.cycles << " " << hex(got.log)
                                           << " " << hex(got.card) << " " << hex(got.flash) << "\n";
        return;
    }
    auto rows = recorded();
    auto it = rows.find(s.name);
    ASSERT_NE(it, rows.end()) << "no recorded row for " << s.name;
    const Outcome& want = it->second;
    if (got.log != want.log) {
        std::string file = "/tmp/golden_run_" + std::string(s.name) + ".log";
        std::ofstream(file, std::ios::binary) << got.text;
        ADD_FAILURE() << "the log differs; it is in " << file;
    }
    EXPECT_EQ(hex(got.card), hex(want.card)) << "the card image differs";
    EXPECT_EQ(hex(got.flash), hex(want.flash)) << "the flash differs";
    EXPECT_EQ(got.cycles, want.cycles) << "virtual time differs";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios,
    GoldenRun,
    testing::ValuesIn(kScenarios),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace
