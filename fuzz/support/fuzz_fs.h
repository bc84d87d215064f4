#pragma once
// Inside the storage fakes: the in-memory card, the handles and the path rules they share.
//
// The card holds files (path -> bytes) and folders by case-folded key, as the card's FAT volumes
// compare names without regard to letter case, and keeps each name as it was written for
// listings. "/ext" is writable, "/bkp" read-only (as after a normal start-up).

#include "fuzz_runtime.h"

#include <map>
#include <set>
#include <string>
#include <vector>

struct Storage {
    int unused;
};

struct File {
    Storage* storage;
    FileType type;
    FS_Error error_id;
    bool opened; // the backend open succeeded (a failed open still counts as open)
    bool can_read;
    bool can_write;
    std::string key;    // the file or folder
    uint64_t position;  // files
    std::string cursor; // folders: the key listed last, empty before the first entry
};

struct FuzzFile {
    std::string path; // as written
    std::vector<uint8_t> data;
};

struct FuzzCard {
    std::map<std::string, FuzzFile> files;
    std::map<std::string, std::string> dirs; // key -> path as written; holds the two roots
    std::set<File*> open;                    // handles the service holds an entry for
    size_t write_budget;
    FS_Error write_error;
};

FuzzCard& fuzz_card();

// A client path as the service sees it. volume_error is what the service answers before the
// volume is reached (no such volume: the handle gets no entry); name_error what the file system
// answers for the names (the handle's entry exists).
struct FuzzPath {
    FS_Error volume_error;
    FS_Error name_error;
    bool read_only;
    bool root;              // the volume's root folder itself
    std::string key;        // case-folded full path
    std::string path;       // full path as written, "/" separators, no empty names
    std::string parent_key; // empty for a root
};
FuzzPath fuzz_path(const char* client_path);

// Whether a folder (or root) with this key exists; whether key is open through any handle.
bool fuzz_dir_exists(const std::string& key);
bool fuzz_key_open(const std::string& key);
// Bytes held by all files.
uint64_t fuzz_card_used();
// The part of `size` bytes a write may still move, after the write budget; sets *error to the
// configured failure when it cuts the write.
size_t fuzz_card_take_write(size_t size, FS_Error* error);
// The last name of a key or path.
std::string fuzz_last_name(const std::string& path);

// ---- Handles (fuzz_handle.cpp) --------------------------------------------------------------

// A NULL handle or one without storage: "kova_check failed", as in the service.
File* fuzz_check_file(File* file);
// Aborts when the path is open through another handle: the service would make this open wait
// for the other handle's close, which with one thread never comes.
void fuzz_refuse_second_open(const FuzzPath& p);
// Gives the handle its entry in the service (from now until the close) for path p.
void fuzz_register(File* file, const FuzzPath& p);
// Stores error as the handle's error; true for FSE_OK.
bool fuzz_set_error(File* file, FS_Error error);
// Closes the handle whether file or folder, as the service does whichever close was sent.
bool fuzz_close(File* file);
