#include "card_image.h"

#include <cerrno>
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

class ImageStore : public sim::BlockStore {
  public:
    ImageStore(const std::string& path, int fd, uint64_t blocks, bool read_only)
        : path_(path), fd_(fd), blocks_(blocks), read_only_(read_only) {}
    uint64_t block_count() const override { return blocks_; }
    void read(uint64_t block, uint8_t* out) override {
        auto kept = overlay_.find(block);
        if (kept != overlay_.end()) {
            std::memcpy(out, kept->second.data(), kBlock);
            return;
        }
        if (::pread(fd_, out, kBlock, (off_t)(block * kBlock)) != (ssize_t)kBlock)
            throw CardImageError(reason(path_, errno ? errno : EIO));
    }
    void write(uint64_t block, const uint8_t* in) override {
        if (read_only_) {
            overlay_[block].assign(in, in + kBlock);
            return;
        }
        if (::pwrite(fd_, in, kBlock, (off_t)(block * kBlock)) != (ssize_t)kBlock)
            throw CardImageError(reason(path_, errno ? errno : ENOSPC));
    }

  private:
    std::string path_;
    int fd_;
    uint64_t blocks_;
    bool read_only_;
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
