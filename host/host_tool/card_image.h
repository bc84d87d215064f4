#pragma once
// A card image file held by one command from start to end: opened read-only or read-write and
// locked (shared for readers, exclusive for writers), so that two programs never write the same
// image at once. Every failure is a CardImageError whose text is "PATH: reason".
#include <memory>
#include <stdexcept>
#include <string>

#include <models/sdcard/block_store.h>

namespace host_tool {

struct CardImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class CardImageAccess {
    // The file is never written: blocks the firmware writes (a mount may stamp a volume) stay
    // in memory for the command's lifetime. Other readers may hold the image at the same time.
    ReadOnly,
    // The firmware's writes reach the file; no one else may hold it meanwhile.
    ReadWrite,
};

class CardImage {
  public:
    // Opens and locks `path`. `formatted` false skips the check that the file is a partitioned
    // card (for `create`, which partitions it). CardImageError for a missing, unreadable or
    // unwritable file, one locked by another program ("in use by another program"), and a file
    // that is not a card image.
    CardImage(const std::string& path, CardImageAccess access, bool formatted = true);
    ~CardImage();
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    const std::string& path() const { return path_; }
    // The blocks, for the simulated card; valid while this object lives.
    std::shared_ptr<sim::BlockStore> store() const { return store_; }

  private:
    std::string path_;
    int fd_ = -1;
    std::shared_ptr<sim::BlockStore> store_;
};

} // namespace host_tool
