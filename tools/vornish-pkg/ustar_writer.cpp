#include "ustar_writer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pkg_error.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kNameField = 100;
constexpr size_t kPrefixField = 155;
constexpr uint64_t kMaxSize = 077777777777ull; // 11 octal digits

using Block = std::array<char, kBlock>;

// Right-aligned, zero-padded octal with its NUL, as ustar readers expect.
void put_octal(Block& block, size_t offset, size_t width, uint64_t value) {
    std::snprintf(&block[offset], width, "%0*llo", (int)width - 1, (unsigned long long)value);
}

void put_text(Block& block, size_t offset, const std::string& text) {
    std::memcpy(&block[offset], text.data(), text.size());
}

// Where `full` is cut into prefix and name, or npos when it fits the name field whole.
size_t split_point(const std::string& full) {
    if (full.size() <= kNameField)
        return std::string::npos;
    // The rightmost usable "/" leaves the shortest name; a trailing "/" is never a cut.
    size_t cut = full.rfind('/', std::min(kPrefixField, full.size() - 2));
    if (cut != std::string::npos && cut > 0 && full.size() - cut - 1 <= kNameField)
        return cut;
    throw PkgError(
        "the resource path '" + full +
        "' is too long for a ustar archive (it needs a \"/\" that "
        "leaves at most 155 bytes before it and at most 100 after it)");
}

} // namespace

UstarWriter::UstarWriter(const fs::path& path, uint32_t mtime)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc), mtime_(mtime) {
    if (!out_)
        throw PkgError("cannot create '" + path.string() + "': " + std::strerror(errno));
}

void UstarWriter::header(const std::string& name, char type, uint64_t size) {
    if (name.empty())
        throw PkgError("an archive entry needs a name");
    if (size > kMaxSize)
        throw PkgError("'" + name + "' is larger than a ustar entry can hold (8 GiB)");
    std::string full = type == '5' ? name + "/" : name;
    size_t cut = split_point(full);
    Block block{};
    if (cut == std::string::npos) {
        put_text(block, 0, full);
    } else {
        put_text(block, 0, full.substr(cut + 1));
        put_text(block, 345, full.substr(0, cut));
    }
    put_octal(block, 100, 8, type == '5' ? 0755 : 0644);
    put_octal(block, 108, 8, 0); // uid
    put_octal(block, 116, 8, 0); // gid
    put_octal(block, 124, 12, size);
    put_octal(block, 136, 12, mtime_);
    block[156] = type;
    put_text(
        block,
        257,
        std::string(
            "ustar\0"
            "00",
            8));
    put_text(block, 265, "root");
    put_text(block, 297, "root");
    put_octal(block, 329, 8, 0); // devmajor
    put_octal(block, 337, 8, 0); // devminor
    // The checksum is summed with its own field as blanks, then stored as six octal digits,
    // a NUL and a blank.
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (char c : block)
        sum += (unsigned char)c;
    std::snprintf(&block[148], 7, "%06o", sum);
    block[154] = '\0';
    block[155] = ' ';
    out_.write(block.data(), block.size());
    check_stream();
}

void UstarWriter::pad_to_block(uint64_t size) {
    static const Block zeros{};
    size_t rest = size % kBlock;
    if (rest)
        out_.write(zeros.data(), (std::streamsize)(kBlock - rest));
    check_stream();
}

void UstarWriter::check_stream() {
    if (!out_)
        throw PkgError("cannot write '" + path_.string() + "' (disk full?)");
}

void UstarWriter::add_directory(const std::string& name) {
    header(name, '5', 0);
}

void UstarWriter::add_file(const std::string& name, const std::vector<uint8_t>& data) {
    header(name, '0', data.size());
    out_.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
    pad_to_block(data.size());
}

void UstarWriter::add_file(const std::string& name, const fs::path& source, uint64_t size) {
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw PkgError("cannot read '" + source.string() + "': " + std::strerror(errno));
    header(name, '0', size);
    std::vector<char> buffer(1 << 16);
    uint64_t copied = 0;
    while (copied < size) {
        size_t want = (size_t)std::min<uint64_t>(buffer.size(), size - copied);
        in.read(buffer.data(), (std::streamsize)want);
        if ((size_t)in.gcount() != want)
            break;
        out_.write(buffer.data(), (std::streamsize)want);
        check_stream();
        copied += want;
    }
    if (copied != size || in.peek() != std::char_traits<char>::eof())
        throw PkgError("'" + source.string() + "' changed size while it was being packed");
    pad_to_block(size);
}

void UstarWriter::finish() {
    static const Block zeros{};
    out_.write(zeros.data(), zeros.size());
    out_.write(zeros.data(), zeros.size());
    out_.close();
    check_stream();
}

} // namespace vornish_pkg
