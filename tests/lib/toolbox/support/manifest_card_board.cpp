#include "manifest_card_board.h"

#include <algorithm>
#include <cstring>

#include <kova/core/log.h>

#include <models/sdcard/sd_card.h>

namespace toolbox_test {

int64_t CardBoard::find_block(const std::string& bytes) const {
    // The external volume is fresh, so the files of a test lie in its first few ten thousand
    // blocks.
    uint8_t block[sim::kSdBlockSize];
    const uint64_t first = storage_test::external_first_sector();
    const uint64_t end = std::min<uint64_t>(sd->store().block_count(), first + (1u << 17));
    for (uint64_t at = first; at < end; at++) {
        sd->store().read(at, block);
        if (memcmp(block, bytes.data(), std::min(bytes.size(), sizeof block)) == 0)
            return (int64_t)at;
    }
    return -1;
}

void put_file_with_dirs(Storage* storage, const std::string& path, const std::string& content) {
    // The first component is the volume ("/ext"), which always exists.
    for (size_t slash = path.find('/', path.find('/', 1) + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ASSERT_TRUE(storage_simply_mkdir(storage, path.substr(0, slash).c_str())) << path;
    }
    ASSERT_TRUE(storage_test::put_file(storage, path.c_str(), content)) << path;
}

LogCapture::LogCapture() {
    kova_log_add_handler(KovaLogHandler{append, this});
}

LogCapture::~LogCapture() {
    kova_log_remove_handler(KovaLogHandler{append, this});
}

std::string LogCapture::messages(const std::string& tag) const {
    return storage_test::log_messages(text_, tag);
}

void LogCapture::append(const uint8_t* data, size_t size, void* context) {
    static_cast<LogCapture*>(context)->text_.append(reinterpret_cast<const char*>(data), size);
}

} // namespace toolbox_test
