/*
 * Writes a ustar archive through libarchive, one entry after another. An entry is a header
 * followed by exactly as many data bytes as the header announced, so sizes must be known up front.
 * Owner, permissions and time do not come from the source files, which keeps the output the same
 * for the same inputs. Once the last entry is added, finish() must be called to complete the
 * archive and learn whether that worked.
 */
#include "ustar_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <archive.h>
#include <archive_entry.h>

#include "pkg_error.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

namespace {

constexpr size_t kNameField = 100;
constexpr size_t kPrefixField = 155;
// The largest size that fits is one byte less than 8 GiB, 8589934591.
constexpr uint64_t kMaxSize = 077777777777ull; // 11 octal digits

// A name over 100 bytes goes into the prefix and name fields, cut at a "/": refused here in the
// resource tree's words when no "/" can cut it so.
void check_name_fits(const std::string& full) {
    if (full.size() <= kNameField)
        return;
    // The rightmost usable "/" leaves the shortest name; a trailing "/" is never a cut.
    size_t cut = full.rfind('/', std::min(kPrefixField, full.size() - 2));
    // At most 155 bytes stand before the cut, as the search starts there. A 200-byte path with its
    // "/" at index 120 leaves 79 bytes for the name and fits; with its only "/" at index 90 it
    // would leave 109 and is refused. A cut at 0 would leave the prefix empty.
    if (cut != std::string::npos && cut > 0 && full.size() - cut - 1 <= kNameField)
        return;
    throw PkgError(
        "the resource path '" + full +
        "' is too long for a ustar archive (it needs a \"/\" that "
        "leaves at most 155 bytes before it and at most 100 after it)");
}

} // namespace

UstarWriter::UstarWriter(const fs::path& path, uint32_t mtime)
    : path_(path), archive_(archive_write_new()), mtime_(mtime) {
    // Plain POSIX ustar, ending with its two zero records and no padding to a larger block.
    if (!archive_ || archive_write_set_format_ustar(archive_) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK ||
        archive_write_open_filename(archive_, path.c_str()) != ARCHIVE_OK)
        fail("cannot create");
}

UstarWriter::~UstarWriter() {
    // Freeing also closes an archive that finish() did not close, but an error from that is
    // dropped.
    if (archive_)
        archive_write_free(archive_);
}

void UstarWriter::fail(const std::string& what) {
    // libarchive's own message is preferred; errno serves when there is no archive object or it
    // has no message.
    std::string reason = archive_ && archive_error_string(archive_) ? archive_error_string(archive_)
                                                                    : std::strerror(errno);
    throw PkgError(what + " '" + path_.string() + "': " + reason);
}

void UstarWriter::header(const std::string& name, bool directory, uint64_t size) {
    if (name.empty())
        throw PkgError("an archive entry needs a name");
    if (size > kMaxSize)
        throw PkgError("'" + name + "' is larger than a ustar entry can hold (8 GiB)");
    // The added "/" is part of the stored name and counts towards the limits: a folder path of 100
    // bytes becomes 101 and needs a cut.
    std::string full = directory ? name + "/" : name;
    check_name_fits(full);
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(
        archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), full.c_str());
    archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), directory ? 0755 : 0644);
    archive_entry_set_size(entry.get(), (la_int64_t)size);
    archive_entry_set_mtime(entry.get(), mtime_, 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    archive_entry_set_uname(entry.get(), "root");
    archive_entry_set_gname(entry.get(), "root");
    // A warning from libarchive is treated as a failure too.
    if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK)
        fail("cannot write an entry of");
}

void UstarWriter::write_data(const void* data, size_t size) {
    // An empty file has a header and no data, so nothing is written for it; a short count is a
    // failure.
    if (size && archive_write_data(archive_, data, size) != (la_ssize_t)size)
        fail("cannot write");
}

void UstarWriter::add_directory(const std::string& name) {
    header(name, true, 0);
}

void UstarWriter::add_file(const std::string& name, const std::vector<uint8_t>& data) {
    header(name, false, data.size());
    write_data(data.data(), data.size());
}

void UstarWriter::add_file(const std::string& name, const fs::path& source, uint64_t size) {
    // Opened before the header is written, so an unreadable file fails before its entry is begun.
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw PkgError("cannot read '" + source.string() + "': " + std::strerror(errno));
    header(name, false, size);
    std::vector<char> buffer(1 << 16);
    uint64_t copied = 0;
    // Never asks for more than the header announced: 150000 bytes are copied as 65536, 65536 and
    // 18928.
    while (copied < size) {
        size_t want = (size_t)std::min<uint64_t>(buffer.size(), size - copied);
        in.read(buffer.data(), (std::streamsize)want);
        if ((size_t)in.gcount() != want)
            break;
        write_data(buffer.data(), want);
        copied += want;
    }
    // Too few bytes mean the file shrank or could not be read, and a byte left over means it grew.
    // Either way the entry would no longer match its header and the size in the manifest.
    if (copied != size || in.peek() != std::char_traits<char>::eof())
        throw PkgError("'" + source.string() + "' changed size while it was being packed");
}

void UstarWriter::finish() {
    // The close writes the end of the archive and what is still buffered, so a full disk may show
    // up only here.
    if (archive_write_close(archive_) != ARCHIVE_OK)
        fail("cannot write");
}

} // namespace vornish_pkg
