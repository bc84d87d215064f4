#include "card_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "cli.h"

namespace host_tool {

namespace {

constexpr uint64_t kBlock = sim::kSdBlockSize;

std::string reason(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// The image is this process's alone while it holds the lock (other readers at most), so what it
// has read stays true: blocks are read a chunk at a time and the chunks kept, and writes go to
// the file in runs of consecutive blocks. A card's folder, FAT and bitmap blocks are read again
// and again, its file data in long runs.
class ImageStore : public sim::BlockStore {
  public:
    ImageStore(const std::string& path, int fd, uint64_t blocks, bool read_only)
        : path_(path), fd_(fd), blocks_(blocks), read_only_(read_only), held_(fd) {}
    ~ImageStore() override {
        if (!held_.write_out())
            std::fprintf(stderr, "%s\n", reason(path_, errno).c_str());
    }
    uint64_t block_count() const override { return blocks_; }
    void read(uint64_t block, uint8_t* out) override {
        if (!overlay_.empty()) {
            auto kept = overlay_.find(block);
            if (kept != overlay_.end()) {
                std::memcpy(out, kept->second.data(), kBlock);
                return;
            }
        }
        if (block >= blocks_)
            throw CardImageError(reason(path_, EIO));
        std::memcpy(out, chunk_of(block) + (block % kChunkBlocks) * kBlock, kBlock);
    }
    void write(uint64_t block, const uint8_t* in) override {
        if (read_only_) {
            overlay_[block].assign(in, in + kBlock);
            return;
        }
        Chunk& chunk = chunks_[(block / kChunkBlocks) % kChunks];
        if (chunk.number == block / kChunkBlocks)
            std::memcpy(&chunk.data[(block % kChunkBlocks) * kBlock], in, kBlock);
        if (!held_.write(block, in))
            throw CardImageError(reason(path_, errno));
    }
    void flush() override {
        if (!held_.write_out())
            throw CardImageError(reason(path_, errno));
    }

  private:
    static constexpr uint64_t kChunkBlocks = 64; // 32 KiB
    static constexpr size_t kChunks = 64;        // 2 MiB at most
    struct Chunk {
        uint64_t number = UINT64_MAX;
        std::vector<uint8_t> data;
    };

    // The chunk holding `block`, as the file and the writes held back have it.
    const uint8_t* chunk_of(uint64_t block) {
        uint64_t number = block / kChunkBlocks;
        Chunk& chunk = chunks_[number % kChunks];
        if (chunk.number == number)
            return chunk.data.data();
        chunk.number = UINT64_MAX;
        chunk.data.resize(kChunkBlocks * kBlock);
        uint64_t first = number * kChunkBlocks;
        size_t bytes = (size_t)(std::min(kChunkBlocks, blocks_ - first) * kBlock);
        for (size_t done = 0; done < bytes;) {
            ssize_t n =
                ::pread(fd_, &chunk.data[done], bytes - done, (off_t)(first * kBlock + done));
            if (n <= 0)
                throw CardImageError(reason(path_, n == 0 ? EIO : errno));
            done += (size_t)n;
        }
        held_.overlay(first, kChunkBlocks, chunk.data.data());
        chunk.number = number;
        return chunk.data.data();
    }

    std::string path_;
    int fd_;
    uint64_t blocks_;
    bool read_only_;
    sim::HeldWrites held_;
    std::vector<Chunk> chunks_ = std::vector<Chunk>(kChunks);
    std::unordered_map<uint64_t, std::vector<uint8_t>> overlay_;
};

// A card holds a master boot record with at least one partition: what `create` writes.
bool has_partition_table(int fd) {
    uint8_t mbr[kBlock];
    if (::pread(fd, mbr, sizeof(mbr), 0) != (ssize_t)sizeof(mbr))
        return false;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return false;
    for (int entry = 0; entry < 4; entry++) {
        if (mbr[446 + 16 * entry + 4] != 0)
            return true;
    }
    return false;
}

} // namespace

CardImage::CardImage(const std::string& path, CardImageAccess access, bool formatted)
    : path_(path) {
    bool read_only = access == CardImageAccess::ReadOnly;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            throw CardImageError(
                path + ": no such card image (make one with: vornish-card create " +
                cli_shell_word(path) + " --size 1G)");
        }
        throw CardImageError(reason(path, errno));
    }
    if (S_ISDIR(info.st_mode))
        throw CardImageError(path + ": is a folder, not a card image");
    if (!S_ISREG(info.st_mode))
        throw CardImageError(path + ": not a regular file, so not a card image");
    fd_ = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd_ < 0)
        throw CardImageError(reason(path, errno));
    // Advisory, on the open file: it goes with the process, however the process ends.
    if (::flock(fd_, (read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd_);
        if (error == EWOULDBLOCK)
            throw CardImageError(path + ": in use by another program");
        throw CardImageError(reason(path, error));
    }
    uint64_t blocks = (uint64_t)info.st_size / kBlock;
    if (formatted && (blocks == 0 || !has_partition_table(fd_))) {
        ::close(fd_);
        throw CardImageError(
            path + ": not a card image" + (info.st_size == 0 ? " (the file is empty)" : "") +
            "; make one with vornish-card create");
    }
    store_ = std::make_shared<ImageStore>(path, fd_, blocks, read_only);
}

CardImage::~CardImage() {
    store_.reset();
    ::close(fd_);
}

} // namespace host_tool
