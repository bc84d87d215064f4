#include "tar_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <gtest/gtest.h>
#include <heatshrink_encoder.h>

#include "sdcard/sd_card.h"

#include "storage_fixture.h"

namespace fs = std::filesystem;

namespace tar_test {

namespace {

void put_field(char* field, size_t width, const std::string& text) {
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

void put_octal(char* field, size_t width, uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%0*llo", (int)width - 1, (unsigned long long)value);
    std::memcpy(field, text, width - 1);
}

} // namespace

std::string ustar_entry(const Entry& entry) {
    char h[512] = {};
    std::string name = entry.name, prefix = entry.prefix;
    if (prefix.empty() && name.size() > 100) {
        size_t cut = std::string::npos;
        for (size_t at = std::min<size_t>(155, name.size() - 1); at > 0 && cut == std::string::npos;
             at--) {
            if (name[at] == '/' && name.size() - at - 1 <= 100)
                cut = at;
        }
        if (cut == std::string::npos)
            throw std::invalid_argument("name does not split: " + name);
        prefix = name.substr(0, cut);
        name = name.substr(cut + 1);
    }
    put_field(h, 100, name);
    put_octal(h + 100, 8, entry.type == '5' ? 0755 : 0644);
    put_octal(h + 108, 8, 1000);
    put_octal(h + 116, 8, 1000);
    put_octal(h + 124, 12, entry.size >= 0 ? (uint64_t)entry.size : entry.data.size());
    put_octal(h + 136, 12, 1700000000);
    h[156] = entry.type;
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    put_field(h + 345, 155, prefix);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    if (entry.bad_checksum)
        sum += 1;
    std::snprintf(h + 148, 8, "%06o", sum);
    std::string record(h, sizeof(h));
    std::string data = entry.data;
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return record + data;
}

std::string ustar_archive(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& e : entries)
        out += ustar_entry(e);
    return out + std::string(1024, '\0');
}

std::string hsds_container(const std::string& data, int window_sz2, int lookahead_sz2) {
    std::vector<uint8_t> stream = hs_encoder::encode(
        std::span<const uint8_t>((const uint8_t*)data.data(), data.size()),
        window_sz2,
        lookahead_sz2);
    std::string out = "HSDS";
    out += (char)1;
    out += (char)window_sz2;
    out += (char)lookahead_sz2;
    out.append((const char*)stream.data(), stream.size());
    return out;
}

std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_host_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

Tree host_tree(const std::string& root) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = e.path().lexically_relative(root).string();
        if (e.is_symlink() || (!e.is_directory() && !e.is_regular_file()))
            tree[rel] = "other";
        else if (e.is_directory())
            tree[rel] = "dir";
        else
            tree[rel] = "file:" + read_host_file(e.path().string());
    }
    return tree;
}

std::string pattern(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        // Runs and repeats as well as noise, so that compression has something to find.
        out[i] = (i / 64) % 3 == 0 ? (char)('a' + (i / 7) % 26) : (char)(x >> 16);
    }
    return out;
}

CardBoard::CardBoard(uint64_t card_mib, int external_fat_bits)
    : StorageBoard(card_mib * storage_test::kMiB, external_fat_bits) {
    // The large archives take far more than a minute of device time to unpack.
    run_limit_ms = 3600 * 1000;
}

Tree CardBoard::ext_tree(const std::string& folder) {
    fs::path out = card.path() + ".tree";
    fs::remove_all(out);
    fs::create_directories(out);
    std::string output;
    int status = storage_test::run_command(
        "MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " +
            card.mtools_image(storage_test::external_first_sector()) + " '::/" + folder + "' " +
            out.string(),
        &output);
    Tree tree;
    if (status == 0)
        tree = host_tree((out / fs::path(folder).filename()).string());
    else
        ADD_FAILURE() << "mcopy: " << output;
    fs::remove_all(out);
    return tree;
}

std::string CardBoard::tar_log() const {
    return storage_test::log_messages(board.log(), "TarArch");
}

} // namespace tar_test
