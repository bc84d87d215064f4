// Boards, cards and recording callbacks for the DfuSe reader's tests.
#include "dfu_board.h"

#include "sdcard/sd_card.h"

#include <kova/core/log.h>

namespace dfu_test {

namespace {

Recording* current = nullptr;
int block_calls = 0;
uint32_t refused_address = 0;

bool record_block(uint8_t page, const uint8_t* data, uint16_t length) {
    bool accept = block_calls++ != current->refuse_block;
    if (accept)
        current->blocks.push_back(Block{page, std::vector<uint8_t>(data, data + length)});
    return accept;
}

void record_progress(uint8_t progress, void* context) {
    static_cast<Recording*>(context)->progress.push_back(progress);
}

bool refuse_one_address(uint32_t address) {
    return address != refused_address;
}

} // namespace

DfuUpdateTask recording_task(Recording* recording, DfuAddressValidationCb address_cb) {
    current = recording;
    block_calls = 0;
    return DfuUpdateTask{record_block, record_progress, address_cb, recording};
}

DfuAddressValidationCb refusing(uint32_t address) {
    refused_address = address;
    return refuse_one_address;
}

std::vector<std::pair<int, size_t>> block_sizes(const Recording& recording) {
    std::vector<std::pair<int, size_t>> sizes;
    for (const Block& block : recording.blocks)
        sizes.emplace_back(block.page, block.data.size());
    return sizes;
}

void DfuBoard::put(const std::string& name, const std::vector<uint8_t>& bytes) {
    put_ext("/" + name, std::string(bytes.begin(), bytes.end()));
}

void DfuBoard::run_with_file(const std::string& name, const std::function<void(File*)>& body) {
    run([&](Storage* storage) {
        kova_log_set_level(KovaLogLevelDebug);
        File* file = open_for_reading(storage, ("/ext/" + name).c_str());
        body(file);
        storage_file_free(file);
    });
}

std::string DfuBoard::messages() const {
    return storage_test::log_messages(board.log(), "DfuFile");
}

bool DfuBoard::crashed_with(const std::string& message) {
    return board.machine().halted() &&
           board.log().find("[CRASH][Test] " + message + "\r\n") != std::string::npos;
}

File* open_for_reading(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    EXPECT_TRUE(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) << path;
    return file;
}

} // namespace dfu_test
