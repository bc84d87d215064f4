#pragma once
// The firmware-side bodies of vornish-card's commands. Each runs on the board's "Card" thread
// against the storage service, reports what it did on standard output and what went wrong on
// standard error, and returns 0 on success and 1 on failure.
#include <string>

#include <services/storage/storage.h>

namespace vornish_card {

// Card paths handed to these are already checked and normalised (card_path_normalise).
int card_ls(Storage* storage, const std::string& path);
// Copies the host file or folder tree `source` into the card folder `folder` (made when
// missing) under its own name.
int card_put(Storage* storage, const std::string& source, const std::string& folder);
// Copies the card file or folder tree `source` into the host folder `folder` under its own name.
int card_get(Storage* storage, const std::string& source, const std::string& folder);
int card_rm(Storage* storage, const std::string& path, bool recursive);
int card_mkdir(Storage* storage, const std::string& path, bool parents);
int card_info(Storage* storage);
// Partitions and formats the whole card (a fresh image, whose volumes do not mount yet).
int card_make_partitions(Storage* storage);

// A card path as the storage service names it: "/ext" or "/bkp" followed by "/"-separated
// names, without empty, "." or ".." names and without a trailing "/". False (with a message in
// *error) for anything else.
bool card_path_normalise(const std::string& path, std::string* normalised, std::string* error);

} // namespace vornish_card
