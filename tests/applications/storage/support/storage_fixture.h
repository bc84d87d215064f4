#pragma once
// Running the storage service on a simulated board against a test card.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <services/storage/storage.h>

#include "card_image.h"
#include "firmware_harness.h"

namespace storage_test {

// A board with a card laid out as the device's (FAT /bkp, FAT /ext) in its slot.
class StorageBoard {
  public:
    explicit StorageBoard(uint64_t card_bytes = 1024 * kMiB, int external_fat_bits = 32);

    // Before run(): a file on the external volume (path below /ext) or on the backup volume.
    void put_ext(const std::string& path, const std::string& content);
    void put_bkp(const std::string& path, const std::string& content);
    // Runs body with the storage service up; fails the test unless the body returned within
    // run_limit_ms of virtual time.
    void run(const std::function<void(Storage*)>& body);
    // Read commands (single and multiple block) the card has taken so far.
    uint64_t card_reads() const;
    // Commands of one index (application commands: 100 + index) the card has taken so far.
    uint64_t card_commands(uint32_t index) const;

    CardImage card;
    test::Board board;
    std::shared_ptr<sim::SdCard> sd; // the card in the slot, for faults and its blocks
    uint64_t run_limit_ms = 60000;
};

// The same board as a test fixture.
class StorageTest : public testing::Test, public StorageBoard {
  protected:
    using StorageBoard::StorageBoard;
};

// In a board body: starts the storage service thread as the service table would and returns
// the published service.
Storage* start_storage();

// In a board body: runs fn on a new thread with the given application id and waits for it.
void run_as(const char* appid, const std::function<void()>& fn);

// In a board body: sends one request straight to the service (for commands the client
// interface has no call for).
bool request_backup_read_only(Storage* storage, bool read_only);
bool request_equivalent_path(Storage* storage, const char* a, const char* b, bool check_subdir);
FS_Error request_path(Storage* storage, int command, const char* path);

// Writes a whole file through the service; true when every byte went out and the close worked.
bool put_file(Storage* storage, const char* path, const std::string& content);
// Reads a whole file through the service; *ok (when given) tells whether every step worked.
std::string get_file(Storage* storage, const char* path, bool* ok = nullptr);

// The log lines of the board under a tag, in order (text after the tag's "] ").
std::string log_messages(const std::string& log, const std::string& tag);

} // namespace storage_test
