// The test card: a sparse image file and the disk driver the FAT layer reaches it through.
#include "card_image.h"

#include <models/sdcard/sd_card.h>
#include <models/sdmmc1.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace storage_test {

CardImage::CardImage(uint64_t bytes) : bytes_(bytes) {
    char name[] = "/tmp/storage_card_XXXXXX";
    fd_ = mkstemp(name);
    if (fd_ < 0 || ftruncate(fd_, (off_t)bytes) != 0)
        throw std::runtime_error("card image");
    path_ = name;
}

CardImage::~CardImage() {
    close(fd_);
    unlink(path_.c_str());
}

void CardImage::write_mbr(const std::vector<std::pair<uint64_t, uint64_t>>& partitions) {
    std::vector<uint8_t> mbr(kSector, 0);
    for (size_t i = 0; i < partitions.size(); i++) {
        uint8_t* entry = &mbr[446 + 16 * i];
        entry[4] = 0x0C;
        uint32_t first = (uint32_t)partitions[i].first, count = (uint32_t)partitions[i].second;
        std::memcpy(entry + 8, &first, 4);
        std::memcpy(entry + 12, &count, 4);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    write(0, mbr);
}

void CardImage::mkfs_fat(
    uint64_t first_sector, uint64_t sectors, int fat_bits, const std::string& options) const {
    // mkfs.fat works on a file of the partition's size; the result is copied into place.
    std::string part = path_ + ".part";
    std::string command = "truncate -s " + std::to_string(sectors * kSector) + " " + part +
                          " && mkfs.fat -n VORNISH -F " + std::to_string(fat_bits) + " " + options +
                          " " + part + " >/dev/null && dd if=" + part + " of=" + path_ +
                          " bs=1M oflag=seek_bytes seek=" + std::to_string(first_sector * kSector) +
                          " conv=notrunc,sparse status=none && rm -f " + part;
    if (run_command(command) != 0)
        throw std::runtime_error("mkfs.fat");
}

void CardImage::mkfs_exfat(
    uint64_t first_sector, uint64_t sectors, const std::string& options) const {
    std::string part = path_ + ".part";
    std::string command = "truncate -s " + std::to_string(sectors * kSector) + " " + part +
                          " && mkfs.exfat " + options + " " + part +
                          " >/dev/null && dd if=" + part + " of=" + path_ +
                          " bs=1M oflag=seek_bytes seek=" + std::to_string(first_sector * kSector) +
                          " conv=notrunc,sparse status=none && rm -f " + part;
    if (run_command(command) != 0)
        throw std::runtime_error("mkfs.exfat");
}

std::string CardImage::mtools_image(uint64_t first_sector) const {
    return path_ + "@@" + std::to_string(first_sector * kSector);
}

void CardImage::mtools_put(
    uint64_t first_sector, const std::string& path, const std::string& content) const {
    std::string host = path_ + ".put";
    FILE* f = std::fopen(host.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    int status = run_command(
        "MTOOLS_SKIP_CHECK=1 mcopy -o -i " + mtools_image(first_sector) + " " + host +
        " '::" + path + "'");
    std::remove(host.c_str());
    if (status != 0)
        throw std::runtime_error("mcopy " + path);
}

bool CardImage::mtools_get(
    uint64_t first_sector, const std::string& path, std::string* content) const {
    std::string host = path_ + ".get";
    int status = run_command(
        "MTOOLS_SKIP_CHECK=1 mcopy -n -i " + mtools_image(first_sector) + " '::" + path + "' " +
        host);
    if (status == 0 && content) {
        FILE* f = std::fopen(host.c_str(), "rb");
        content->clear();
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            content->append(buffer, n);
        std::fclose(f);
    }
    std::remove(host.c_str());
    return status == 0;
}

bool CardImage::mtools_exists(uint64_t first_sector, const std::string& path) const {
    return run_command(
               "MTOOLS_SKIP_CHECK=1 mdir -b -i " + mtools_image(first_sector) + " '::" + path +
               "' >/dev/null") == 0;
}

std::vector<uint8_t> CardImage::read(uint64_t offset, size_t size) const {
    std::vector<uint8_t> data(size);
    if (pread(fd_, data.data(), size, (off_t)offset) != (ssize_t)size)
        throw std::runtime_error("read");
    return data;
}

void CardImage::write(uint64_t offset, const std::vector<uint8_t>& data) {
    if (pwrite(fd_, data.data(), data.size(), (off_t)offset) != (ssize_t)data.size()) {
        throw std::runtime_error("write");
    }
}

namespace {

// What the test cards report about themselves (the tests check these values).
sim::SdCardIdentity card_identity() {
    sim::SdCardIdentity identity;
    identity.manufacturer_id = 0x1B;
    std::memcpy(identity.oem, "SM", 3);
    std::memcpy(identity.product, "VSD01", 6);
    identity.revision = 0x12;
    identity.serial = 0xC0FFEE01;
    identity.month = 7;
    identity.year = 2024;
    return identity;
}

} // namespace

std::shared_ptr<sim::SdCard> CardImage::insert(test::Board& board) const {
    sim::SdCardOptions options;
    options.kind = sim::SdCardKind::SdV2High;
    options.store = sim::open_image_file(path_);
    options.identity = card_identity();
    auto card = std::make_shared<sim::SdCard>(options);
    sim::attach_sdmmc(board.machine(), card);
    return card;
}

void leave_slot_empty(test::Board& board) {
    sim::attach_sdmmc(board.machine(), nullptr);
}

uint64_t backup_first_sector() {
    return 2048;
}

uint64_t external_first_sector() {
    return 2048 + 0x80000;
}

void layout_partitions(CardImage& card, int backup_fat_bits, int external_fat_bits) {
    uint64_t external = card.sectors() - external_first_sector();
    card.write_mbr({{backup_first_sector(), 0x80000}, {external_first_sector(), external}});
    card.mkfs_fat(backup_first_sector(), 0x80000, backup_fat_bits);
    card.mkfs_fat(external_first_sector(), external, external_fat_bits);
}

int run_command(const std::string& command, std::string* output) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    int status = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace storage_test
