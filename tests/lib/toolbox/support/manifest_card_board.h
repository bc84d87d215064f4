#pragma once
// Shared by the CRC-32, JSON settings and update manifest tests: a simulated board with a freshly
// laid-out card and the storage service, files put on it with their folders, and the log lines
// written while a body runs.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "storage_fixture.h"

namespace toolbox_test {

class CardBoard : public storage_test::StorageTest {
  protected:
    CardBoard() : StorageTest(512 * storage_test::kMiB) {}

    // In a board body: the first card block holding `bytes` (at least a block's worth, unique on
    // the card), or -1 when none does.
    int64_t find_block(const std::string& bytes) const;
};

// In a board body: writes a whole file, making its folders first.
void put_file_with_dirs(Storage* storage, const std::string& path, const std::string& content);

// In a board body: collects what the log prints while it is alive.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages under `tag` since the last clear, one per line.
    std::string messages(const std::string& tag) const;
    void clear() { text_.clear(); }

  private:
    static void append(const uint8_t* data, size_t size, void* context);
    std::string text_;
};

} // namespace toolbox_test
