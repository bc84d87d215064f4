#pragma once
// A simulated board with a card holding DfuSe files, and walks whose callbacks record what they
// were handed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <toolbox/update_lib/dfu/dfu_file.h>

#include "card_image.h"
#include "firmware_harness.h"
#include "flash_model.h"
#include "storage_fixture.h"

namespace dfu_test {

struct Block {
    uint8_t page;
    std::vector<uint8_t> data;
    bool operator==(const Block&) const = default;
};

// What the callbacks of one walk were handed, in order.
struct Recording {
    std::vector<Block> blocks;
    std::vector<int> progress;
    // The page callback refuses its nth call (counting from 0); -1 never.
    int refuse_block = -1;
};

// A task recording into `recording`. The page callback takes no context, so one recording at a
// time is current: the one of the last task made. address_cb may be NULL.
DfuUpdateTask recording_task(Recording* recording, DfuAddressValidationCb address_cb = nullptr);

// An address callback refusing exactly `address` (one at a time, like recording_task).
DfuAddressValidationCb refusing(uint32_t address);

// (page, length) of each block.
std::vector<std::pair<int, size_t>> block_sizes(const Recording& recording);

class DfuBoard : public testing::Test {
  protected:
    DfuBoard();

    // Before the board runs: the file /ext/<name> on the card.
    void put(const std::string& name, const std::vector<uint8_t>& bytes);
    // Runs body on the board with the storage service up and /ext/<name> open for reading
    // (debug lines logged); fails the test unless the body returns.
    void run_with_file(const std::string& name, const std::function<void(File*)>& body);
    void run(const std::function<void(Storage*)>& body);
    // The board's log lines under "DfuFile", one a line.
    std::string messages() const;
    bool crashed_with(const std::string& message);

    // Read commands (single and multiple block) the card has taken so far.
    uint64_t card_reads() const;

    storage_test::CardImage card{1024 * storage_test::kMiB};
    test::Board board;
    std::shared_ptr<sim::SdCard> sd;
};

// Opens path for reading; a failed open fails the test.
File* open_for_reading(Storage* storage, const char* path);

} // namespace dfu_test
