#pragma once
// The fuzz side of the host runtime that stands in for the board under the fuzzers: set up the
// in-memory card before each input, read back what the code under test wrote, and look at the
// log lines it printed. Host-only (the fuzzers), so it speaks std::.

#include <services/storage/storage.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Empties the card (only the roots "/ext" and "/bkp" remain), forgets every open handle, turns
// write failures off and clears the log lines. Call it at the start of every input.
void fuzz_fs_reset();

// Stores a file under a client path ("/ext/a/b.bin"), making its folders. Aborts on a path the
// service would refuse, so a fuzzer cannot set up a card that the real one could not hold.
void fuzz_fs_put(const char* path, const void* data, size_t size);
void fuzz_fs_mkdir(const char* path);
// The bytes of the file at path, or nothing when there is no such file.
std::optional<std::vector<uint8_t>> fuzz_fs_get(const char* path);
bool fuzz_fs_is_dir(const char* path);
// Whether two client paths are valid names of the same entry, as the card resolves them (letter
// case, "\" for "/", trailing dots and spaces); whether or not that entry exists.
bool fuzz_fs_same_entry(const char* a, const char* b);
// Every file and folder of the card as client paths, sorted.
std::vector<std::string> fuzz_fs_list();

// After `bytes` more bytes have been written (over all files), writes stop short. With
// FSE_OK they end as a full card does (a short count, no error); with any other code that code
// is the handle's error. SIZE_MAX turns it off (the default).
void fuzz_fs_fail_writes_after(size_t bytes, FS_Error error);

// Bytes the card holds at most (files and zero-filled gaps); also what fs_info reports.
constexpr uint64_t fuzz_fs_capacity = 64ull << 20;

// Handles currently open (files and folders, including failed opens not yet closed).
size_t fuzz_fs_open_handles();

// The Storage that kova_record_open("storage") gives.
Storage* fuzz_storage();

// The last log lines ("[<letter>][<tag>] <message>"), oldest first, at most fuzz_log_keep.
constexpr size_t fuzz_log_keep = 64;
const std::vector<std::string>& fuzz_log_lines();
// FUZZ_LOG=1 in the environment also prints every line on stderr.
// Forgets the kept lines (fuzz_fs_reset does it too).
void fuzz_log_clear();
