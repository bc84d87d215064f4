#pragma once
// A FAT disk on a host image file, for running the FAT layer straight on the host's disk: no card
// driver, no card, no bus. Drive 0; one image at a time.
#include <string>

namespace disk_bench {

// Opens `path` and registers it as physical drive 0 of the FAT layer (call on the board).
bool host_disk_attach(const std::string& path);
void host_disk_detach();

} // namespace disk_bench
