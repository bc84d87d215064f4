// Running the storage service on a simulated board in tests.
#include "storage_fixture.h"

#include "sdcard/sd_card.h"

#include <hal/cortex/kova_hal_cortex.h>
#include <hal/sdmmc/kova_hal_sdmmc.h>
#include <kova/core/event_flag.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>

#include <services/storage/storage_message.h>

namespace storage_test {

StorageBoard::StorageBoard(uint64_t card_bytes, int external_fat_bits) : card(card_bytes) {
    layout_partitions(card, 32, external_fat_bits);
    sd = card.insert(board);
}

void StorageBoard::put_ext(const std::string& path, const std::string& content) {
    card.mtools_put(external_first_sector(), path, content);
}

void StorageBoard::put_bkp(const std::string& path, const std::string& content) {
    card.mtools_put(backup_first_sector(), path, content);
}

uint64_t StorageBoard::card_reads() const {
    return card_commands(17) + card_commands(18);
}

uint64_t StorageBoard::card_commands(uint32_t index) const {
    auto it = sd->counters().by_command.find(index);
    return it == sd->counters().by_command.end() ? 0 : it->second;
}

void StorageBoard::run(const std::function<void(Storage*)>& body) {
    ASSERT_EQ(board.run([&] { body(start_storage()); }, run_limit_ms), sim::RunResult::Condition)
        << board.log();
}

Storage* start_storage() {
    // The parts of the board bring-up the card needs: the cycle counter and the card driver.
    kova_hal_cortex_init_early();
    kova_hal_sdmmc_init(true);
    KovaThread* thread = kova_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    kova_thread_set_appid(thread, "storage");
    kova_thread_start(thread);
    return static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
}

namespace {
int32_t run_as_body(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
    return 0;
}
} // namespace

void run_as(const char* appid, const std::function<void()>& fn) {
    KovaThread* thread =
        kova_thread_alloc_ex("Client", 4096, run_as_body, const_cast<std::function<void()>*>(&fn));
    kova_thread_set_appid(thread, appid);
    kova_thread_start(thread);
    kova_thread_join(thread);
    kova_thread_free(thread);
}

bool request_backup_read_only(Storage* storage, bool read_only) {
    SAData data = {.readonly = {.readonly = read_only}};
    SAReturn result;
    storage_message_send(storage, StorageCommandBackupReadOnly, &data, &result);
    return result.bool_value;
}

bool request_equivalent_path(Storage* storage, const char* a, const char* b, bool check_subdir) {
    SAData data = {
        .cequivpath = {
            .path1 = a,
            .path2 = b,
            .check_subdir = check_subdir,
            .thread_id = kova_thread_get_current_id()}};
    SAReturn result;
    storage_message_send(storage, StorageCommandCommonEquivalentPath, &data, &result);
    return result.bool_value;
}

FS_Error request_path(Storage* storage, int command, const char* path) {
    SAData data = {.path = {.path = path, .thread_id = kova_thread_get_current_id()}};
    SAReturn result;
    storage_message_send(storage, (StorageCommand)command, &data, &result);
    return result.error_value;
}

bool put_file(Storage* storage, const char* path, const std::string& content) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, content.data(), content.size()) == content.size();
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

std::string get_file(Storage* storage, const char* path, bool* ok) {
    File* file = storage_file_alloc(storage);
    std::string content;
    bool result = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (result) {
        content.resize(storage_file_size(file));
        result = storage_file_read(file, content.data(), content.size()) == content.size();
    }
    storage_file_free(file);
    if (ok)
        *ok = result;
    return content;
}

std::string log_messages(const std::string& log, const std::string& tag) {
    std::string out;
    std::string marker = "[" + tag + "] \033[0m";
    size_t pos = 0;
    while ((pos = log.find(marker, pos)) != std::string::npos) {
        pos += marker.size();
        size_t end = log.find("\r\n", pos);
        out += log.substr(pos, end - pos) + "\n";
        pos = end;
    }
    return out;
}

} // namespace storage_test
