#include "block_store.h"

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
    ~ImageFile() override { ::close(fd_); }
    uint64_t block_count() const override { return blocks_; }
    void read(uint64_t block, uint8_t* out) override {
        ssize_t n = ::pread(fd_, out, kSdBlockSize, (off_t)(block * kSdBlockSize));
        if (n != (ssize_t)kSdBlockSize)
            throw std::runtime_error("card image read failed");
    }
    void write(uint64_t block, const uint8_t* in) override {
        ssize_t n = ::pwrite(fd_, in, kSdBlockSize, (off_t)(block * kSdBlockSize));
        if (n != (ssize_t)kSdBlockSize)
            throw std::runtime_error("card image write failed");
    }

  private:
    [[noreturn]] void fail(const std::string& path) {
        ::close(fd_);
        throw std::runtime_error("cannot size card image " + path);
    }
    int fd_ = -1;
    uint64_t blocks_ = 0;
};

} // namespace

std::shared_ptr<BlockStore> make_memory_store(uint64_t blocks) {
    return std::make_shared<MemoryStore>(blocks);
}

std::shared_ptr<BlockStore> open_image_file(const std::string& path, uint64_t bytes) {
    return std::make_shared<ImageFile>(path, bytes);
}

} // namespace sim
