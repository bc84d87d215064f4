#pragma once
// Modification times of files on a card image's exFAT volumes, read and set straight in the
// image while no board runs on it (or, for reading, while nothing is written). The storage
// service's entries carry no times, and the device's clock cannot be set to a host file's;
// this is how `put` keeps the host files' times, `get` restores them and `ls -l` shows them.
// Times are stored as the firmware stores them: calendar fields in UTC, 2-second steps.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <models/sdcard/block_store.h>

namespace vornish_card {

// One object serves a whole command: it keeps the folders of the last path it looked up, so
// the files of one folder, which the commands visit one after another, cost one read of that
// folder and not a walk from the root each.
class ExfatTimes {
  public:
    explicit ExfatTimes(sim::BlockStore& store) : store_(store) {}
    ExfatTimes(const ExfatTimes&) = delete;
    ExfatTimes& operator=(const ExfatTimes&) = delete;

    // The time of the entry at a card path ("/ext/a/b.txt"), or nullopt when it cannot be
    // found (no such entry, not an exFAT volume).
    std::optional<std::time_t> get(const std::string& path);
    // Sets the time of the entry at a card path, with its entry set's checksum; false when the
    // entry cannot be found. The block is written to the store when another folder takes the
    // kept one's place, or by flush().
    bool set(const std::string& path, std::time_t mtime);
    // Writes every block set() has changed and not written yet, and flushes the store.
    void flush();

  private:
    struct Volume {
        bool exfat = false;
        uint64_t start = 0; // the partition's first block
        uint64_t fat = 0;   // first block of the FAT, from the partition's start
        uint64_t heap = 0;  // first block of cluster 2, from the partition's start
        uint32_t cluster_blocks = 0;
        uint32_t root = 0;
    };
    // A folder's entries as they lie in its blocks.
    struct Folder {
        std::string name; // the path component it was reached by ("" for the root)
        std::vector<uint64_t> blocks;
        std::vector<uint8_t> data;
        std::vector<bool> dirty;
    };
    // An entry set: its folder and the index of its first entry; it has count + 1 entries.
    struct EntrySet {
        Folder* folder = nullptr;
        size_t first = 0;
        size_t count = 0;
        uint8_t* entry(size_t n) const { return &folder->data[(first + n) * 32]; }
    };

    bool open_volume(int index);
    Folder read_folder(std::string name, uint32_t cluster, bool contiguous, uint64_t bytes);
    void drop_folders_from(size_t level);
    bool locate(const std::string& path, EntrySet* set);

    sim::BlockStore& store_;
    int volume_index_ = -1; // 0 for /bkp, 1 for /ext; -1 before the first path
    Volume volume_;
    std::vector<Folder> folders_; // the folders of the last path looked up, the root first
};

} // namespace vornish_card
