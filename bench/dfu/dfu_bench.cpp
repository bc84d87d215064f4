// Figures for a firmware update's flash stage on the simulated board (printed, never judged):
// the virtual time to check a 1 MB DfuSe image (CRC-32 and headers), to write it page by page
// (the page callback erases and programs) and to verify it (the page callback compares), beside
// the least time the flash itself needs to erase and program 1 MB. The image comes from the
// tests' independent DfuSe writer and lies on a simulated SD card.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

#include <hal/flash/kova_hal_flash.h>
#include <toolbox/update_lib/dfu/dfu_file.h>

#include "card_image.h"
#include "firmware_harness.h"
#include "flash_model.h"
#include "storage_fixture.h"

namespace {

constexpr uint32_t kPage = 8192;
constexpr uint32_t kPages = 128; // 1 MB
constexpr double kCyclesPerSecond = double(sim::kCpuHz);

sim::Machine* machine = nullptr;
uint64_t flash_cycles = 0; // inside kova_hal_flash_program_page

bool program_block(uint8_t page, const uint8_t* data, uint16_t length) {
    uint64_t start = machine->cycles();
    kova_hal_flash_program_page(page, data, length);
    flash_cycles += machine->cycles() - start;
    return true;
}

bool compare_block(uint8_t page, const uint8_t* data, uint16_t length) {
    uint32_t address = kova_hal_flash_get_base() + page * kova_hal_flash_get_page_size();
    return memcmp(kova_hal_flash_get_memory(address, length), data, length) == 0;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A one-element image of 1 MB at the flash base, written by the tests' DfuSe writer.
std::vector<uint8_t> make_image(const std::vector<uint8_t>& data) {
    std::string dir = "/tmp/dfu_bench_" + std::to_string(getpid());
    std::string command = "mkdir -p " + dir;
    if (std::system(command.c_str()) != 0)
        return {};
    std::ofstream(dir + "/data.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    std::ofstream(dir + "/layout.json")
        << "{\"targets\": [{\"name\": \"Internal Flash\", \"elements\": [{\"address\": 134217728, "
           "\"data\": \""
        << dir << "/data.bin\"}]}]}";
    command = "python3 " VORNISH_SOURCE_DIR "/tests/lib/toolbox/update_lib/dfu/make_dfuse.py " +
              dir + "/layout.json " + dir + "/fw.dfu";
    std::vector<uint8_t> image;
    if (std::system(command.c_str()) == 0)
        image = read_file(dir + "/fw.dfu");
    command = "rm -rf " + dir;
    (void)std::system(command.c_str());
    return image;
}

double seconds(uint64_t cycles) {
    return cycles / kCyclesPerSecond;
}

} // namespace

int main() {
    std::vector<uint8_t> data(kPages * kPage);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 13 + (i >> 9) + 5);
    std::vector<uint8_t> image = make_image(data);
    if (image.empty()) {
        std::fprintf(stderr, "the DfuSe writer failed\n");
        return 1;
    }

    storage_test::CardImage card(1024 * storage_test::kMiB);
    storage_test::layout_partitions(card);
    card.mtools_put(
        storage_test::external_first_sector(), "/fw.dfu", std::string(image.begin(), image.end()));

    test::Board board;
    sim::FlashModel flash(board.machine());
    card.insert(board);
    machine = &board.machine();

    uint64_t t[5] = {};
    bool crc = false, written = false, verified = false, same = false;
    uint8_t targets = 0;
    auto wall0 = std::chrono::steady_clock::now();
    board.run(
        [&] {
            Storage* storage = storage_test::start_storage();
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING);
            const DfuUpdateTask program = {program_block, nullptr, nullptr, nullptr};
            const DfuUpdateTask compare = {compare_block, nullptr, nullptr, nullptr};
            t[0] = machine->cycles();
            crc = dfu_file_validate_crc(file, nullptr, nullptr);
            t[1] = machine->cycles();
            targets = dfu_file_validate_headers(file, &zel_dfu_params);
            t[2] = machine->cycles();
            written = dfu_file_process_targets(&program, file, targets);
            t[3] = machine->cycles();
            verified = dfu_file_process_targets(&compare, file, targets);
            t[4] = machine->cycles();
            same =
                memcmp(
                    kova_hal_flash_get_memory(0x08000000, data.size()), data.data(), data.size()) ==
                0;
            storage_file_free(file);
        },
        3600 * 1000);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    if (!crc || targets != 1 || !written || !verified || !same) {
        std::fprintf(stderr, "the update did not go through:\n%s\n", board.log().c_str());
        return 1;
    }

    sim::FlashTiming timing;
    double erase_s = kPages * timing.page_erase_us * 1e-6;
    double bursts_s = kPages * (kPage / 128) * timing.burst_us * 1e-6;
    double limit = erase_s + bursts_s;
    double write_s = seconds(t[3] - t[2]);
    std::printf(
        "1 MB DfuSe image (%zu bytes) on the SD card, one element of 128 pages:\n", image.size());
    std::printf("  CRC-32 check       %.4f s virtual\n", seconds(t[1] - t[0]));
    std::printf("  header check       %.6f s virtual\n", seconds(t[2] - t[1]));
    std::printf("  write (erase + program each page) %.4f s virtual\n", write_s);
    std::printf(
        "    of which in kova_hal_flash_program_page %.4f s, reading the card and the "
        "walk %.4f s\n",
        seconds(flash_cycles),
        write_s - seconds(flash_cycles));
    std::printf("  verify (compare each page)        %.4f s virtual\n", seconds(t[4] - t[3]));
    std::printf(
        "  the flash's own time for 1 MB: %.4f s (erase %.4f s + bursts %.4f s)\n",
        limit,
        erase_s,
        bursts_s);
    std::printf(
        "  the write pass takes %.2f %% more than the flash's limit; the driver alone "
        "%.2f %% more\n",
        (write_s / limit - 1) * 100,
        (seconds(flash_cycles) / limit - 1) * 100);
    std::printf("  whole run: %.4f s virtual in %.2f s wall\n", seconds(t[4] - t[0]), wall);
    return 0;
}
