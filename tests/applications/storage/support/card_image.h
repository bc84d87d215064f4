#pragma once
// A card for the storage service in tests: a sparse image file on the host, put in the
// simulated board's SDMMC1 slot as an SD card, where the firmware reaches it through its own card
// driver.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware_harness.h"

namespace sim {
class SdCard;
}

namespace storage_test {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1024 * 1024;

class CardImage {
  public:
    // A fresh image of `bytes` (all zero) in a temporary file, removed on destruction.
    explicit CardImage(uint64_t bytes);
    ~CardImage();
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    const std::string& path() const { return path_; }
    uint64_t sectors() const { return bytes_ / kSector; }

    // An MBR with the given partitions (first sector, sector count), type 0x0C.
    void write_mbr(const std::vector<std::pair<uint64_t, uint64_t>>& partitions);
    // Formats a partition with mkfs.fat (FAT32 unless fat_bits says otherwise; `options` are
    // further mkfs.fat options).
    void mkfs_fat(
        uint64_t first_sector,
        uint64_t sectors,
        int fat_bits = 32,
        const std::string& options = "") const;
    // Formats a partition with mkfs.exfat (`options` are further mkfs.exfat options).
    void mkfs_exfat(uint64_t first_sector, uint64_t sectors, const std::string& options = "") const;
    // "mtools -i IMAGE@@OFFSET" spelling of a partition, for the mtools judges.
    std::string mtools_image(uint64_t first_sector) const;

    // mtools on the FAT volume at first_sector: put a file, read one, test for an entry.
    void
    mtools_put(uint64_t first_sector, const std::string& path, const std::string& content) const;
    bool mtools_get(uint64_t first_sector, const std::string& path, std::string* content) const;
    bool mtools_exists(uint64_t first_sector, const std::string& path) const;

    std::vector<uint8_t> read(uint64_t offset, size_t size) const;
    void write(uint64_t offset, const std::vector<uint8_t>& data);

    // Puts this image, as an SD card, in the slot of the board's SDMMC1 (before it runs); the
    // card, for faults to be given to it.
    std::shared_ptr<sim::SdCard> insert(test::Board& board) const;

  private:
    std::string path_;
    uint64_t bytes_;
    int fd_ = -1;
};

// Leaves the board's SDMMC1 slot empty: the card's bring-up fails.
void leave_slot_empty(test::Board& board);

// The usual layout of this system: partition 1 of 0x80000 sectors at 1 MiB, partition 2 the rest.
void layout_partitions(CardImage& card, int backup_fat_bits = 32, int external_fat_bits = 32);
uint64_t backup_first_sector();
uint64_t external_first_sector();

// Runs a shell command; returns its exit status and, in *output, what it printed.
int run_command(const std::string& command, std::string* output = nullptr);

} // namespace storage_test
