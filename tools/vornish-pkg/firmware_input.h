#pragma once
// The --dfu inputs: a raw binary at an address ("FW.bin@0x08000000") or an ELF file, whose
// loadable segments carry their own addresses.
#include <cstdint>
#include <string>
#include <vector>

#include "dfuse_image.h"

namespace vornish_pkg {

// "0x" and hexadecimal digits, or decimal digits, up to 0xFFFFFFFF; PkgError for anything else.
uint32_t parse_flash_address(const std::string& text);

// The pieces one --dfu argument names. PkgError for a missing or unreadable file, a binary
// without an address, an ELF given an address, an ELF without loadable bytes.
std::vector<FlashPiece> read_firmware_input(const std::string& argument);

// The PT_LOAD segments of an ELF file that carry bytes in the file, each at its physical
// address (where the loader finds it in flash; .data is copied to RAM from there).
std::vector<FlashPiece> elf_load_segments(const std::string& path);

} // namespace vornish_pkg
