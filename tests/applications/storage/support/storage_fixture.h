#pragma once
// Running the storage service on a simulated board against a test card.
#include <functional>
#include <string>

#include <services/storage/storage.h>

#include "card_image.h"
#include "firmware_harness.h"

namespace storage_test {

// In a board body: starts the storage service thread as the service table would and returns
// the published service.
Storage* start_storage();

// In a board body: runs fn on a new thread with the given application id and waits for it.
void run_as(const char* appid, const std::function<void()>& fn);

// In a board body: sends one request straight to the service (for commands the client
// interface has no call for).
bool request_backup_read_only(Storage* storage, bool read_only);
bool request_equivalent_path(Storage* storage, const char* a, const char* b, bool check_subdir);
FS_Error request_path(Storage* storage, int command, const char* path);

// Writes a whole file through the service; true when every byte went out and the close worked.
bool put_file(Storage* storage, const char* path, const std::string& content);
// Reads a whole file through the service; *ok (when given) tells whether every step worked.
std::string get_file(Storage* storage, const char* path, bool* ok = nullptr);

// The log lines of the board under a tag, in order (text after the tag's "] ").
std::string log_messages(const std::string& log, const std::string& tag);

} // namespace storage_test
