#pragma once
// Helpers of the tar archive tests: archives made by hand (for damage the real tools never
// write), the "HSDS" container, host folder trees, and a board with a FAT card whose external
// volume mtools reads back.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <services/storage/storage.h>

#include "card_image.h"
#include "firmware_harness.h"

namespace tar_test {

// One entry of a ustar archive: its header (name split into prefix and name at the last "/" that
// makes both fit, or as given) and its data padded to whole records.
struct Entry {
    std::string name;
    char type = '0';
    std::string data;
    std::string prefix; // used as is when not empty
    int64_t size = -1;  // the size field, when it should differ from data.size()
    bool bad_checksum = false;
};
std::string ustar_entry(const Entry& entry);
// Entries followed by the two zero records of the end.
std::string ustar_archive(const std::vector<Entry>& entries);

// The archive in an "HSDS" container, compressed with the host encoder.
std::string hsds_container(const std::string& data, int window_sz2, int lookahead_sz2);

std::string read_host_file(const std::string& path);
void write_host_file(const std::string& path, const std::string& content);

// A folder tree: relative path -> "dir" for folders, "file:" + content for files, "other" for
// anything else.
using Tree = std::map<std::string, std::string>;
Tree host_tree(const std::string& root);

// Bytes that differ from run to run of nothing: a deterministic pseudo-random fill.
std::string pattern(size_t size, uint32_t seed);

// A board with a card of `card_mib` MiB laid out as the device's (FAT /bkp, FAT /ext).
class CardBoard {
  public:
    explicit CardBoard(uint64_t card_mib = 512, int external_fat_bits = 32);

    // Puts a file on the external volume (path below /ext) or the backup volume, before run().
    void put_ext(const std::string& path, const std::string& content);
    void put_bkp(const std::string& path, const std::string& content);
    // Runs body with the storage service up; fails the test when the body does not finish.
    void run(const std::function<void(Storage*)>& body);
    // The tree below /ext/<folder> as mtools reads it from the card image.
    Tree ext_tree(const std::string& folder);
    // The log lines under "TarArch" (text after the tag).
    std::string tar_log() const;
    const std::string& log() const { return board_.log(); }
    // Read commands (single and multiple block) the card has taken so far.
    uint64_t card_reads() const;

  private:
    storage_test::CardImage card_;
    test::Board board_;
    std::shared_ptr<sim::SdCard> sd_;
};

} // namespace tar_test
