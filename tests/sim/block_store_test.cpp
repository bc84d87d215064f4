// What a card keeps its blocks in.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <models/sdcard/block_store.h>

using namespace sim;

// Every pwrite of this test binary comes here first, so a test can look at the image file after
// each write that reached it: the moments at which a killed process would leave it.
static std::function<void()> after_pwrite;

extern "C" ssize_t pwrite(int fd, const void* data, size_t bytes, off_t at) {
    ssize_t n = (ssize_t)syscall(SYS_pwrite64, fd, data, bytes, at);
    if (after_pwrite)
        after_pwrite();
    return n;
}

namespace {

std::string temp_path() {
    char name[] = "/tmp/sd_image_XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    std::remove(name);
    return name;
}

TEST(BlockStore, AnImageFileIsSparseAndKeepsWhatIsWritten) {
    std::string path = temp_path();
    std::vector<uint8_t> block(512, 0x6D), back(512, 1);
    {
        auto store = open_image_file(path, 1ull << 30);
        EXPECT_EQ(store->block_count(), 2097152u);
        store->read(1000, back.data());
        EXPECT_EQ(back, std::vector<uint8_t>(512, 0));
        store->write(2097151, block.data());
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, 1ull << 30);
    EXPECT_LT((uint64_t)st.st_blocks * 512, 1ull << 20); // only what was written takes space
    auto reopened = open_image_file(path);
    EXPECT_EQ(reopened->block_count(), 2097152u);
    reopened->read(2097151, back.data());
    EXPECT_EQ(back, block);
    std::remove(path.c_str());
}

// Writes are held back in runs of consecutive blocks: the store itself always reads what was
// written, and the file holds it once flushed, whatever order the blocks came in.
TEST(BlockStore, HeldBackWritesAreReadBackAndReachTheFileWhenFlushed) {
    std::string path = temp_path();
    auto store = open_image_file(path, 4ull << 20);
    auto block = [](uint32_t n) { return std::vector<uint8_t>(512, (uint8_t)(n * 7 + 1)); };
    const uint32_t order[] = {10, 11, 12, 12, 300, 301, 5, 6, 7, 11};
    for (uint32_t n : order)
        store->write(n, block(n).data());
    for (uint32_t b = 0; b < 600; b++)
        store->write(1000 + b, block(b).data()); // more than one run's worth
    std::vector<uint8_t> back(512);
    for (uint32_t n : order) {
        store->read(n, back.data());
        EXPECT_EQ(back, block(n)) << n;
    }
    store->flush();
    auto other = open_image_file(path);
    for (uint32_t n : order) {
        other->read(n, back.data());
        EXPECT_EQ(back, block(n)) << n;
    }
    for (uint32_t b = 0; b < 600; b += 37) {
        other->read(1000 + b, back.data());
        EXPECT_EQ(back, block(b)) << b;
    }
    std::remove(path.c_str());
}

// A process killed between two writes reaching the file must leave it as a power cut leaves a
// card: holding every write up to some point of the sequence the firmware made, none after it.
// The sequences mix what a file system does: file data in long runs, its table, bitmap and folder
// blocks rewritten between them, a folder entry rewritten with the final size after the data,
// and blocks far apart.
TEST(BlockStore, TheFileAlwaysHoldsAPrefixOfTheWrites) {
    struct Case {
        const char* name;
        std::vector<uint64_t> blocks;
    };
    std::vector<Case> cases;
    {
        // A put of small files: for each, data, then the table, the bitmap and its folder entry.
        Case put{"put", {}};
        uint64_t data = 4000;
        for (int file = 0; file < 40; file++) {
            for (int b = 0; b < 1 + file % 9; b++)
                put.blocks.push_back(data++);
            put.blocks.push_back(100 + file / 16); // table
            put.blocks.push_back(50);              // bitmap
            put.blocks.push_back(200 + file / 8);  // folder entry
            put.blocks.push_back(200 + file / 8);  // and again with the final size
        }
        cases.push_back(put);
        // Long data runs, beyond what one run holds, with a rewrite of an earlier data block.
        Case big{"big", {}};
        for (uint64_t b = 0; b < 700; b++) {
            big.blocks.push_back(9000 + b);
            if (b % 97 == 0)
                big.blocks.push_back(9000 + b / 2);
        }
        cases.push_back(big);
        // Random, with locality: a next block, a rewrite of a recent one or a jump.
        Case random{"random", {}};
        std::mt19937 rng(20270104);
        uint64_t at = 300;
        for (int i = 0; i < 1500; i++) {
            int kind = (int)(rng() % 10);
            if (kind < 6)
                at++;
            else if (kind < 9)
                at = at >= 3 ? at - rng() % 3 : at;
            else
                at = rng() % 2000;
            random.blocks.push_back(at);
        }
        cases.push_back(random);
    }
    for (const Case& c : cases) {
        std::string path = temp_path();
        auto store = open_image_file(path, 8ull << 20);
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<std::pair<uint64_t, uint8_t>> made; // block and the byte it was filled with
        size_t prefix = 0; // the file held the first `prefix` writes at the last look
        auto check = [&] {
            if (HasFailure())
                return;
            // The file's state, as the latest write of each block it shows.
            std::map<uint64_t, uint8_t> on_file;
            for (auto& [block, fill] : made) {
                uint8_t byte = 0;
                ASSERT_EQ(::pread(fd, &byte, 1, (off_t)(block * 512)), 1);
                on_file[block] = byte;
            }
            std::map<uint64_t, uint8_t> state;
            for (auto& [block, fill] : made)
                state[block] = 0;
            for (size_t n = 0; n <= made.size(); n++) {
                if (n > 0)
                    state[made[n - 1].first] = made[n - 1].second;
                if (n >= prefix && state == on_file) {
                    prefix = n;
                    return;
                }
            }
            FAIL() << c.name << ": after " << made.size()
                   << " writes the file holds no prefix of them at or after " << prefix;
        };
        after_pwrite = check;
        for (size_t i = 0; i < c.blocks.size() && !HasFailure(); i++) {
            uint8_t fill = (uint8_t)(i % 255 + 1);
            made.emplace_back(c.blocks[i], fill);
            store->write(c.blocks[i], std::vector<uint8_t>(512, fill).data());
        }
        store->flush();
        after_pwrite = nullptr;
        check();
        EXPECT_EQ(prefix, made.size()) << c.name << ": a flush leaves every write on the file";
        ::close(fd);
        std::remove(path.c_str());
    }
}

TEST(BlockStore, AMissingImageWithoutSizeIsRefused) {
    EXPECT_THROW(open_image_file("/nonexistent/dir/card.img"), std::runtime_error);
}

TEST(BlockStore, MemoryBlocksReadAsZeroUntilWritten) {
    auto store = make_memory_store(100);
    std::vector<uint8_t> block(512, 0x11), back(512, 1);
    store->read(99, back.data());
    EXPECT_EQ(back, std::vector<uint8_t>(512, 0));
    store->write(99, block.data());
    store->read(99, back.data());
    EXPECT_EQ(back, block);
}

} // namespace
