#include "manifest_card_board.h"

#include <kova/core/log.h>

namespace toolbox_test {

void CardBoard::SetUp() {
    storage_test::layout_partitions(card);
    card.insert(board);
}

void CardBoard::run(const std::function<void(Storage*)>& body) {
    ASSERT_EQ(board.run([&] { body(storage_test::start_storage()); }), sim::RunResult::Condition)
        << board.log();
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
