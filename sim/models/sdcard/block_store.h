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

// Writes to a file held back as one run of consecutive blocks, which reaches the file in one
// call: a card's file data comes in such runs, and the file system's table, bitmap and folder
// blocks, written again and again between them, each as a run of its own. The file receives the
// writes in the order they were made, so a process killed at any moment (or a power cut of the
// simulated board) leaves the file as a real card is left by a power cut at that moment: every
// write up to some point there, none after it. A write that neither extends the run nor rewrites
// its last block sends the run to the file first. The file descriptor stays the caller's.
class HeldWrites {
  public:
    explicit HeldWrites(int fd) : fd_(fd) {}
    // The held copy of `block`, or null when it is not held.
    const uint8_t* find(uint64_t block) const {
        if (block - run_.first < run_.count)
            return &run_.data[(block - run_.first) * kSdBlockSize];
        return nullptr;
    }
    // Copies the held ones among the `count` blocks from `first` into `out` (count blocks).
    void overlay(uint64_t first, uint64_t count, uint8_t* out) const;
    // Holds `in` as the contents of `block`. False, with errno set, when the run held before
    // could not be written.
    bool write(uint64_t block, const uint8_t* in);
    // Writes the held run and holds nothing; false, with errno set, when it could not be.
    bool write_out();

  private:
    // The most one run holds: a run reaches the file in address order, which is the order its
    // blocks were last written only while every rewrite is of its last block.
    static constexpr uint64_t kBlocks = 256;
    struct Run {
        uint64_t first = 0;
        uint64_t count = 0;
        std::unique_ptr<uint8_t[]> data; // kBlocks blocks, made when first used
    };

    int fd_;
    Run run_;
};

// Blocks in host memory, all zero at first.
std::shared_ptr<BlockStore> make_memory_store(uint64_t blocks);

// An image file of `bytes` bytes (rounded down to whole blocks), created or grown as a sparse
// file when needed. `bytes` 0 keeps the file's own size (the file must exist). Throws
// std::runtime_error when the file cannot be opened or sized.
std::shared_ptr<BlockStore> open_image_file(const std::string& path, uint64_t bytes = 0);

} // namespace sim
