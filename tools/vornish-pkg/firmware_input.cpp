/*
 * Resolves one --dfu argument into flash pieces. The text after the last '@', if there is one, is
 * the address of a raw binary, which becomes a single piece; without it the file has to be an ELF
 * and goes to elf_load_segments(). The contents decide what counts as an ELF, not the file's
 * extension.
 */
#include "firmware_input.h"

#include <cstring>

#include "host_files.h"
#include "pkg_error.h"

namespace vornish_pkg {

namespace {

bool is_elf(const std::vector<uint8_t>& data) {
    static const uint8_t kMagic[] = {0x7F, 'E', 'L', 'F'};
    return data.size() >= sizeof(kMagic) && std::memcmp(data.data(), kMagic, sizeof(kMagic)) == 0;
}

// Checking each character first rejects the signs and leading spaces that std::stoull would
// accept. Empty text fails too.
bool all_of_digits(const std::string& text, int base) {
    for (char c : text) {
        bool ok = base == 16 ? std::isxdigit((unsigned char)c) : std::isdigit((unsigned char)c);
        if (!ok)
            return false;
    }
    return !text.empty();
}

} // namespace

uint32_t parse_flash_address(const std::string& text) {
    // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and fails on
    // the 'x'.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    int base = hex ? 16 : 10;
    unsigned long long value = 0;
    // Sixteen digits fit in 64 bits in either base, so std::stoull can't throw out_of_range.
    // Longer text is refused even if it is padded with zeros.
    bool ok = all_of_digits(digits, base) && digits.size() <= 16;
    if (ok) {
        value = std::stoull(digits, nullptr, base);
        ok = value <= 0xFFFFFFFFull;
    }
    if (!ok) {
        throw PkgError(
            "'" + text +
            "' is not a flash address (0x-prefixed hexadecimal or decimal, at most "
            "0xFFFFFFFF)");
    }
    return (uint32_t)value;
}

std::vector<FlashPiece> read_firmware_input(const std::string& argument) {
    size_t at = argument.rfind('@');
    std::string path = at == std::string::npos ? argument : argument.substr(0, at);
    std::vector<uint8_t> data = read_host_file(path, "--dfu");
    if (at == std::string::npos) {
        if (!is_elf(data)) {
            throw PkgError(
                "--dfu " + path +
                " is not an ELF file; give a raw binary with its flash address, "
                "as " +
                path + "@0x08000000");
        }
        return elf_load_segments(path);
    }
    uint32_t address = parse_flash_address(argument.substr(at + 1));
    if (is_elf(data)) {
        throw PkgError(
            "--dfu " + path +
            " is an ELF file, which carries its own addresses: give it without "
            "@ADDRESS");
    }
    return {FlashPiece{address, std::move(data), path}};
}

} // namespace vornish_pkg
