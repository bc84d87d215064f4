#include "block_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace sim {

void HeldWrites::overlay(uint64_t first, uint64_t count, uint8_t* out) const {
    uint64_t from = std::max(first, run_.first),
             to = std::min(first + count, run_.first + run_.count);
    if (from < to) {
        std::memcpy(
            out + (from - first) * kSdBlockSize,
            &run_.data[(from - run_.first) * kSdBlockSize],
            (to - from) * kSdBlockSize);
    }
}

bool HeldWrites::write(uint64_t block, const uint8_t* in) {
    bool written = true;
    bool rewrites_last = run_.count > 0 && block == run_.first + run_.count - 1;
    bool extends = run_.count > 0 && run_.count < kBlocks && block == run_.first + run_.count;
    if (!rewrites_last && !extends) {
        written = write_out();
        run_.first = block;
        if (!run_.data)
            run_.data.reset(new uint8_t[kBlocks * kSdBlockSize]);
    }
    if (!rewrites_last)
        run_.count++;
    std::memcpy(&run_.data[(block - run_.first) * kSdBlockSize], in, kSdBlockSize);
    return written;
}

bool HeldWrites::write_out() {
    size_t bytes = run_.count * kSdBlockSize;
    off_t at = (off_t)(run_.first * kSdBlockSize);
    run_.count = 0;
    for (size_t done = 0; done < bytes;) {
        ssize_t n = ::pwrite(fd_, &run_.data[done], bytes - done, at + (off_t)done);
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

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
    ImageFile(const std::string& path, uint64_t bytes)
        : fd_(open_sized(path, bytes, &blocks_)), held_(fd_) {}
    ~ImageFile() override {
        if (!held_.write_out())
            std::fprintf(stderr, "card image: the last blocks could not be written\n");
        ::close(fd_);
    }
    uint64_t block_count() const override { return blocks_; }
    void read(uint64_t block, uint8_t* out) override {
        if (const uint8_t* held = held_.find(block)) {
            std::memcpy(out, held, kSdBlockSize);
            return;
        }
        ssize_t n = ::pread(fd_, out, kSdBlockSize, (off_t)(block * kSdBlockSize));
        if (n != (ssize_t)kSdBlockSize)
            throw std::runtime_error("card image read failed");
    }
    void write(uint64_t block, const uint8_t* in) override {
        if (!held_.write(block, in))
            throw std::runtime_error("card image write failed");
    }
    void flush() override {
        if (!held_.write_out())
            throw std::runtime_error("card image write failed");
    }

  private:
    static int open_sized(const std::string& path, uint64_t bytes, uint64_t* blocks) {
        int fd = ::open(path.c_str(), O_RDWR | (bytes ? O_CREAT : 0), 0644);
        if (fd < 0)
            throw std::runtime_error("cannot open card image " + path);
        struct stat st {};
        uint64_t size = bytes;
        bool sized = ::fstat(fd, &st) == 0;
        if (sized && !bytes)
            size = (uint64_t)st.st_size;
        // Growing with ftruncate leaves a hole: no disk space until a block is written.
        if (sized && (uint64_t)st.st_size < size)
            sized = ::ftruncate(fd, (off_t)size) == 0;
        if (!sized) {
            ::close(fd);
            throw std::runtime_error("cannot size card image " + path);
        }
        *blocks = size / kSdBlockSize;
        return fd;
    }

    uint64_t blocks_ = 0;
    int fd_;
    HeldWrites held_;
};

} // namespace

std::shared_ptr<BlockStore> make_memory_store(uint64_t blocks) {
    return std::make_shared<MemoryStore>(blocks);
}

std::shared_ptr<BlockStore> open_image_file(const std::string& path, uint64_t bytes) {
    return std::make_shared<ImageFile>(path, bytes);
}

} // namespace sim
