// What a card keeps its blocks in.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <models/sdcard/block_store.h>

using namespace sim;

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
