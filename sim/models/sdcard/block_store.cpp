#include "block_store.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace sim {

namespace {

class MemoryStore : public BlockStore {
  public:
    explicit MemoryStore(uint64_t blocks) : blocks_(blocks) {}
    uint64_t block_count() const override { return blocks_; }
    void read(uint64_t block, uint8_t* out) override {
        auto it = data_.find(block);
        if (it == data_.end())
            std::memset(out, 0, kSdBlockSize);
        else
            std::memcpy(out, it->second.data(), kSdBlockSize);
    }
    void write(uint64_t block, const uint8_t* in) override {
        data_[block].assign(in, in + kSdBlockSize);
    }

  private:
    uint64_t blocks_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> data_;
};

class ImageFile : public BlockStore {
  public:
    ImageFile(const std::string& path, uint64_t bytes) {
        fd_ = ::open(path.c_str(), O_RDWR | (bytes ? O_CREAT : 0), 0644);
        if (fd_ < 0)
            throw std::runtime_error("cannot open card image " + path);
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            fail(path);
        uint64_t size = bytes ? bytes : (uint64_t)st.st_size;
        // Growing with ftruncate leaves a hole: no disk space until a block is written.
        if ((uint64_t)st.st_size < size && ::ftruncate(fd_, (off_t)size) != 0)
            fail(path);
        blocks_ = size / kSdBlockSize;
    }
    ~ImageFile() override {
        if (!write_out())
            std::fprintf(stderr, "card image: the last blocks could not be written\n");
        ::close(fd_);
    }
    uint64_t block_count() const override { return blocks_; }
    void read(uint64_t block, uint8_t* out) override {
        if (block >= pending_first_ && block < pending_first_ + pending_blocks_) {
            std::memcpy(out, &pending_[(block - pending_first_) * kSdBlockSize], kSdBlockSize);
            return;
        }
        ssize_t n = ::pread(fd_, out, kSdBlockSize, (off_t)(block * kSdBlockSize));
        if (n != (ssize_t)kSdBlockSize)
            throw std::runtime_error("card image read failed");
    }
    // A card is written in runs of consecutive blocks: each run goes to the file in one call.
    void write(uint64_t block, const uint8_t* in) override {
        if (block >= pending_first_ && block < pending_first_ + pending_blocks_) {
            std::memcpy(&pending_[(block - pending_first_) * kSdBlockSize], in, kSdBlockSize);
            return;
        }
        if (pending_blocks_ == kPendingBlocks || block != pending_first_ + pending_blocks_)
            flush();
        if (pending_blocks_ == 0)
            pending_first_ = block;
        std::memcpy(&pending_[pending_blocks_ * kSdBlockSize], in, kSdBlockSize);
        pending_blocks_++;
    }
    void flush() override {
        if (!write_out())
            throw std::runtime_error("card image write failed");
    }

  private:
    [[noreturn]] void fail(const std::string& path) {
        ::close(fd_);
        throw std::runtime_error("cannot size card image " + path);
    }
    bool write_out() {
        size_t bytes = pending_blocks_ * kSdBlockSize;
        off_t at = (off_t)(pending_first_ * kSdBlockSize);
        pending_blocks_ = 0;
        for (size_t done = 0; done < bytes;) {
            ssize_t n = ::pwrite(fd_, &pending_[done], bytes - done, at + (off_t)done);
            if (n <= 0)
                return false;
            done += (size_t)n;
        }
        return true;
    }

    static constexpr size_t kPendingBlocks = 256;
    int fd_ = -1;
    uint64_t blocks_ = 0;
    std::vector<uint8_t> pending_ = std::vector<uint8_t>(kPendingBlocks * kSdBlockSize);
    uint64_t pending_first_ = 0;
    size_t pending_blocks_ = 0;
};

} // namespace

std::shared_ptr<BlockStore> make_memory_store(uint64_t blocks) {
    return std::make_shared<MemoryStore>(blocks);
}

std::shared_ptr<BlockStore> open_image_file(const std::string& path, uint64_t bytes) {
    return std::make_shared<ImageFile>(path, bytes);
}

} // namespace sim
