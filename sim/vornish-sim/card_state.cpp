#include "card_state.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "card_board.h"
#include "card_common.h"
#include "package_card.h"
#include "run_report.h"

namespace vornish_sim {

bool card_tree(const host_tool::CardImage& image, CardTree* tree) {
    vornish_card::CardTreeContents contents;
    vornish_card::BoardRun run = vornish_card::run_on_card(image, [&](Storage* storage) {
        vornish_card::card_read_tree(storage, "/ext", &contents);
        return 0;
    });
    tree->clear();
    for (const auto& [name, bytes] : contents) {
        (*tree)[name] = name.back() == '/' ? ""
                        : bytes            ? sha256_hex(bytes->data(), bytes->size())
                                           : "unreadable";
    }
    return run.finished;
}

std::string card_fsck_ext(
    const host_tool::CardImage& image,
    const std::set<uint64_t>& written,
    const std::string& scratch_dir) {
    sim::BlockStore& store = *image.store();
    uint8_t block[sim::kSdBlockSize];
    store.read(0, block);
    // The second partition of the master boot record is /ext.
    const uint8_t* entry = block + 446 + 16;
    uint32_t first = 0, count = 0;
    std::memcpy(&first, entry + 8, 4);
    std::memcpy(&count, entry + 12, 4);
    if (count == 0 || uint64_t(first) + count > store.block_count())
        return "no /ext partition in the master boot record";
    std::string scratch = scratch_dir + "/ext-" + std::to_string(::getpid()) + ".part";
    int out = ::open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return scratch + ": " + std::strerror(errno);
    bool ok = ::ftruncate(out, off_t(count) * sim::kSdBlockSize) == 0;
    auto copy = [&](uint64_t b) {
        store.read(b, block);
        ok = ok && ::pwrite(out, block, sizeof(block), off_t(b - first) * sim::kSdBlockSize) ==
                       (ssize_t)sizeof(block);
    };
    // The image file's data extents within the partition, then what was written over them.
    int in = ::open(image.path().c_str(), O_RDONLY | O_CLOEXEC);
    off_t end = off_t(uint64_t(first) + count) * sim::kSdBlockSize;
    for (off_t at = off_t(first) * sim::kSdBlockSize; in >= 0 && at < end;) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= end)
            break;
        off_t hole = std::min(::lseek(in, data, SEEK_HOLE), end);
        for (uint64_t b = uint64_t(data) / sim::kSdBlockSize;
             b * sim::kSdBlockSize < (uint64_t)hole;
             b++)
            copy(b);
        at = hole;
    }
    if (in >= 0)
        ::close(in);
    for (uint64_t b : written) {
        if (b >= first && b < uint64_t(first) + count)
            copy(b);
    }
    ::close(out);
    std::string verdict;
    if (!ok) {
        verdict = scratch + ": cannot be written";
    } else {
        std::string command = "fsck.exfat -n " + shell_quoted(scratch) + " 2>&1";
        FILE* fsck = ::popen(command.c_str(), "r");
        std::string text;
        char buffer[512];
        while (fsck && std::fgets(buffer, sizeof(buffer), fsck))
            text += buffer;
        int status = fsck ? ::pclose(fsck) : -1;
        if (status != 0)
            verdict = text.empty() ? "fsck.exfat failed" : text.substr(0, 300);
    }
    ::unlink(scratch.c_str());
    return verdict;
}

} // namespace vornish_sim
