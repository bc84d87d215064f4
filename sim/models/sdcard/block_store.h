#pragma once
// What a simulated card keeps its blocks in: a sparse image file (blocks never written read as
// zeros and take no disk space) or host memory holding only the blocks written.

#include <cstdint>
#include <memory>
#include <string>

namespace sim {

constexpr uint32_t kSdBlockSize = 512;

class BlockStore {
  public:
    virtual ~BlockStore() = default;
    virtual uint64_t block_count() const = 0;
    // One 512-byte block; the block number is below block_count().
    virtual void read(uint64_t block, uint8_t* out) = 0;
    virtual void write(uint64_t block, const uint8_t* in) = 0;
    // Writes may be held back; this puts them where others (tools on the image file) see them.
    // The machine does it whenever it pauses, and destruction does it too.
    virtual void flush() {}
};

// Blocks in host memory, all zero at first.
std::shared_ptr<BlockStore> make_memory_store(uint64_t blocks);

// An image file of `bytes` bytes (rounded down to whole blocks), created or grown as a sparse
// file when needed. `bytes` 0 keeps the file's own size (the file must exist). Throws
// std::runtime_error when the file cannot be opened or sized.
std::shared_ptr<BlockStore> open_image_file(const std::string& path, uint64_t bytes = 0);

} // namespace sim
